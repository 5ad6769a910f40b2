// The plug-in image and LBHOST.COM under a real DOS: DOSBox, headless, with
// a configuration written here and a temporary directory mounted as drive
// C.  Every case runs in one DOSBox session (a start costs most of a
// second); the batch file records each program's output and errorlevel in
// files on the mounted drive, and the tests below read them back and hold
// them to the native host's runs of the same scripts and configurations.
//
// Exit status 77 (a CTest skip) when DOSBox cannot start here at all,
// except under CI (see dosbox_unavailable).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/doshost/dos_test_support.h"
#include "platform/host_services.h"

namespace fs = std::filesystem;
using lightbar::ScriptStep;
using namespace lightbar::dostest;

namespace {

// --- configurations and cases --------------------------------------------------

// Every rule of the file syntax at once: comments, CRLF, blanks, case,
// quotes and escapes, a repeated name, a text past 35 characters.
const std::string syntax_menu =
    "; a comment\r\n# another = 1\r\n"
    "  FORETAG = 14   \r\nbacktag=\t 4\r\nforeuntag = \"7\"\nbackuntag=0\nbackuntag=5\n"
    "Menus = +1\nMENUX1 = 10\nmenuy1 = 3\nmenu1items = 4\n"
    "menu1_a = \"  \\e[5mBlink\\e[0m  \"\nkey1_A = a\n"
    "menu1_B = \"Say \\\"hi\\\" \\\\ \\x41\\xC8\"\nkey1_B = \"b\"\n"
    "menu1_C = A text that is longer than thirty-five characters in all\nkey1_C = \"\\x47\"\n"
    "menu1_D = Plain words\r\nkey1_D = d\r\n";

std::string example_menu()
{
    std::ifstream in(LIGHTBAR_EXAMPLE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptedCase {
    std::string name;    // DOS file stem, at most 8 characters
    std::string config;
    std::string script;  // LBHOST /K: bytes
    std::vector<uint16_t> expected;  // keystrokes, or empty to take the native host's word only
    bool hangs_up = false;
};

const std::vector<ScriptedCase>& scripted_cases()
{
    static const std::vector<ScriptedCase> cases = {
        {"DOWNENT", two_menus, "\x1b[B\r", {'G'}},
        {"CTRLS", two_menus, "\x13", {0x000D, 0x000D}},
        {"LETTER", two_menus, "z", {'z'}},
        {"CONDOWN", two_menus, "\xE0\x50\r", {'G'}},       // Down struck on the console
        {"CONMOVE", two_menus, "\xE0\x4D\xE0\x50\xE0\x48\xE0\x50\r", {}},
        {"LONEESC", two_menus, "\x1b", {0x001B}},          // after the 1000-poll wait
        {"SPLIT", two_menus, std::string("\x1b\0\0[\0B\r", 7), {}},
        // E0 00 (an empty poll), E0 E0 (the character E0h, ignored by the
        // menu), then a lone E0 at the end: a run that hangs up.
        {"E0BYTES", two_menus, std::string("\xE0\0\xE0\xE0\xE0\x50\xE0", 7), {}, true},
        {"SYNTAX", syntax_menu, "\x1b[B\x1b[B\r", {'G'}},
        {"GRID", full_grid(), "\x1b[B\x1b[C\xE0\x50\r", {}},
        {"HANGUP", two_menus, "\x1b[B", {}, true},
        // The bundled example menu, as a sysop would first try it.
        {"EXAMPLE", example_menu(), "\x1b[C\x1b[C\x1b[B\r", {}},
    };
    return cases;
}

struct RefusalCase {
    std::string name;
    std::string arguments;  // after LBHOST
    int errorlevel;
    std::string line;       // the whole of standard output, less its CR LF
};

const std::string usage = "; usage: LBHOST [/C:PORT|/F:PORT [/B:RATE] [/M] [/I] [/W:SECONDS]] [/T:SECONDS] [/S:FILE] [/K:FILE] IMAGE CONFIG";

// What /? and -? print, less the last CR LF.
const std::string help =
    "usage: LBHOST [/C:PORT|/F:PORT [/B:RATE] [/M] [/I] [/W:SECONDS]] [/T:SECONDS] [/S:FILE] [/K:FILE] IMAGE CONFIG"
    "\r\n  /S:FILE     the menu's terminal output to FILE instead of the screen"
    "\r\n  /K:FILE     keys from FILE instead of the keyboard (one byte per poll)"
    "\r\n  /C:PORT     serve a caller on COM1 or COM2; the screen and keyboard stay"
    "\r\n              the console"
    "\r\n  /F:PORT     the same on COM1 to COM9 through the FOSSIL driver loaded for it"
    "\r\n  /B:RATE     the line's bits a second: with /C 300 to 115200 (115200), with"
    "\r\n              /F 300 to 38400 (else the rate the driver keeps)"
    "\r\n  /M          with /C or /F: a modem on the port answers the call (ATS0=1)"
    "\r\n  /I          with /C or /F: the line is a telnet transport that passes protocol"
    "\r\n              bytes through: they are taken out, and 0xFF is sent doubled"
    "\r\n  /W:SECONDS  with /C or /F: wait at most this long for a caller"
    "\r\n  /T:SECONDS  hang up after this long without a key";

std::string bad_rate(const std::string& word)
{
    return "lbhost: the line rate is 115200 divided by a whole number, 300 to 115200 (2400, 9600, 38400, ...), not " +
           word + usage;
}

// A command tail longer than DOS passes whole: the configuration's name
// would be cut.
const std::string long_tail = "/S:LONG.SCR LIGHTBAR.EXE " + std::string(60, ' ') + std::string(60, ' ') + "BASE.CFG";

std::string not_a_plugin(const std::string& file, const std::string& why)
{
    return "lbhost: not a plug-in image of kit 2.01: " + file + ": " + why;
}

std::string misplaced(const std::string& file, const std::string& what)
{
    return not_a_plugin(file, "its " + what + " lies outside the kit's code");
}

// LBHOST run with DOWNENT's keys on BASE.CFG behind HOLDMEM, which
// leaves `free_paragraphs` (hex) of conventional memory free.
struct MemoryCase {
    std::string name;
    std::string free_paragraphs;
    int errorlevel;
    std::string line;  // a pattern for the whole of standard output
};

const std::vector<MemoryCase>& memory_cases()
{
    static const std::vector<MemoryCase> cases = {
        {"MEMFIT", "0C00", 0, "keystrokes: 0047\r\n"},
        {"MEMSHORT", "0800", 5, "lbhost: not enough memory for LIGHTBAR\\.EXE: it needs [0-9]+ bytes, [0-9]+ are free\r\n"},
    };
    return cases;
}

// NOMEM.EXE asks for its load image and 640 KiB behind it, in paragraphs;
// the line goes on with what DOS has free, which is DOSBox's.
std::string no_memory_line()
{
    std::ifstream in(LIGHTBAR_IMAGE, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), {});
    size_t header = (static_cast<uint8_t>(image[8]) | static_cast<uint8_t>(image[9]) << 8) * 16u;
    size_t paragraphs = (image.size() - header + 15) / 16 + 0xA000;
    return "lbhost: not enough memory for NOMEM.EXE: it needs " + std::to_string(paragraphs * 16) + " bytes, ";
}

const std::vector<RefusalCase>& refusal_cases()
{
    static const std::vector<RefusalCase> cases = {
        {"NOARGS", "", 1, "lbhost: no plug-in image given" + usage},
        {"ONEARG", "LIGHTBAR.EXE", 1, "lbhost: no configuration file given" + usage},
        {"BADOPT", "/X LIGHTBAR.EXE BASE.CFG", 1, "lbhost: unknown option /X" + usage},
        {"BADCOM", "/C:3 LIGHTBAR.EXE BASE.CFG", 1, "lbhost: the serial port is COM1 or COM2, not /C:3" + usage},
        {"CANDK", "/C:1 /K:BASE.CFG LIGHTBAR.EXE BASE.CFG", 1,
         "lbhost: /C and /K exclude each other: the keys come from the caller" + usage},
        {"WNOC", "/W:5 LIGHTBAR.EXE BASE.CFG", 1, "lbhost: /W needs /C or /F: it bounds the wait for a caller" + usage},
        {"MNOC", "/M LIGHTBAR.EXE BASE.CFG", 1, "lbhost: /M needs /C or /F: it says what is on the serial port" + usage},
        {"INOC", "/I LIGHTBAR.EXE BASE.CFG", 1, "lbhost: /I needs /C or /F: it says what is on the serial port" + usage},
        {"BNOC", "/B:9600 LIGHTBAR.EXE BASE.CFG", 1, "lbhost: /B needs /C or /F: it sets the serial line's rate" + usage},
        {"BODD", "/C:1 /B:56000 LIGHTBAR.EXE BASE.CFG", 1, bad_rate("/B:56000")},
        {"BSLOW", "/C:1 /B:150 LIGHTBAR.EXE BASE.CFG", 1, bad_rate("/B:150")},
        {"BFAST", "/C:1 /B:230400 LIGHTBAR.EXE BASE.CFG", 1, bad_rate("/B:230400")},
        {"BWORD", "/C:1 /B:96k LIGHTBAR.EXE BASE.CFG", 1, bad_rate("/B:96k")},
        {"FRATE", "/F:1 /B:57600 LIGHTBAR.EXE BASE.CFG", 1,
         "lbhost: a FOSSIL driver sets 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400 bps, not /B:57600" + usage},
        {"FPORT", "/F:0 LIGHTBAR.EXE BASE.CFG", 1, "lbhost: the FOSSIL port is COM1 to COM9, not /F:0" + usage},
        {"TWOPORTS", "/C:1 /F:2 LIGHTBAR.EXE BASE.CFG", 1, "lbhost: one serial port, not another: /F:2" + usage},
        {"FKEYS", "/F:1 /K:X.KEY LIGHTBAR.EXE BASE.CFG", 1,
         "lbhost: /F and /K exclude each other: the keys come from the caller" + usage},
        // No FOSSIL driver is loaded in this session.
        {"NOFOSSIL", "/F:1 /S:NOFOSSIL.SCR LIGHTBAR.EXE BASE.CFG", 7,
         "lbhost: cannot open COM1: no FOSSIL driver is loaded for it"},
        {"TANDK", "/T:5 /K:BASE.CFG LIGHTBAR.EXE BASE.CFG", 1,
         "lbhost: /T and /K exclude each other: a key script ends on its own" + usage},
        {"BADSECS", "/C:1 /W:65536 LIGHTBAR.EXE BASE.CFG", 1,
         "lbhost: seconds are a whole number from 0 to 65535, not /W:65536" + usage},
        {"NOTSECS", "/T:1s LIGHTBAR.EXE BASE.CFG", 1, "lbhost: seconds are a whole number from 0 to 65535, not /T:1s" + usage},
        // This session's COM2 is disabled: nothing answers at its address.
        {"NOCOM2", "/C:2 /S:NOCOM2.SCR LIGHTBAR.EXE BASE.CFG", 2, "lbhost: cannot open COM2: no serial port answers there"},
        {"NOIMAGE", "/S:NOIMAGE.SCR NONE.EXE BASE.CFG", 2, "lbhost: cannot open plug-in image NONE.EXE: file not found"},
        {"NOCFG", "/S:NOCFG.SCR LIGHTBAR.EXE NONE.CFG", 2, "lbhost: cannot read configuration NONE.CFG: file not found"},
        {"DASHX", "-X LIGHTBAR.EXE BASE.CFG", 1, "lbhost: unknown option -X" + usage},
        {"HELP", "/?", 0, help},
        {"DASHHELP", "-?", 0, help},
        {"LONG", long_tail, 1, "lbhost: the command line is longer than the 125 characters DOS passes whole" + usage},
        // Devices as inputs: DOS would read NUL for ever, CON from the keyboard.
        {"NULCFG", "/S:NULCFG.SCR LIGHTBAR.EXE NUL", 2, "lbhost: cannot read configuration NUL: it is a device, not a file"},
        {"NULIMG", "/S:NULIMG.SCR NUL BASE.CFG", 2, "lbhost: cannot open plug-in image NUL: it is a device, not a file"},
        {"NULKEY", "/S:NULKEY.SCR /K:NUL LIGHTBAR.EXE BASE.CFG", 2,
         "lbhost: cannot open key script NUL: it is a device, not a file"},
        // The screen onto an input, by another spelling too (8.3 cuts
        // M3.CFGXYZ to M3.CFG): refused, the input left as it was (kept_inputs).
        {"ONCFG", "/S:M2.CFG LIGHTBAR.EXE M2.CFG", 2, "lbhost: will not write the screen to M2.CFG: it is the configuration"},
        {"ONIMG", "/S:IMG2.EXE IMG2.EXE BASE.CFG", 2,
         "lbhost: will not write the screen to IMG2.EXE: it is the plug-in image"},
        {"ONKEY", "/S:X.KEY /K:X.KEY LIGHTBAR.EXE BASE.CFG", 2,
         "lbhost: will not write the screen to X.KEY: it is the key script"},
        {"ONALIAS", "/S:M3.CFGXYZ LIGHTBAR.EXE m3.cfg", 2,
         "lbhost: will not write the screen to M3.CFGXYZ: it is the configuration"},
        {"NOKEYS", "/S:NOKEYS.SCR /K:NONE.KEY LIGHTBAR.EXE BASE.CFG", 2,
         "lbhost: cannot open key script NONE.KEY: file not found"},
        {"NOTMZ", "/S:NOTMZ.SCR BASE.CFG BASE.CFG", 4, not_a_plugin("BASE.CFG", "no MZ header")},
        {"BADSIG", "/S:BADSIG.SCR BADSIG.EXE BASE.CFG", 4, not_a_plugin("BADSIG.EXE", "signature is not \"QM\"")},
        {"BADVER", "/S:BADVER.SCR BADVER.EXE BASE.CFG", 4, not_a_plugin("BADVER.EXE", "kit version is not 201")},
        {"TRUNC", "/S:TRUNC.SCR TRUNC.EXE BASE.CFG", 4,
         not_a_plugin("TRUNC.EXE", "the file is shorter than its MZ header says")},
        {"NOMEM", "/S:NOMEM.SCR NOMEM.EXE BASE.CFG", 5, no_memory_line()},
        // Header pointers that are not where the kit lays its code (images
        // made by misplaced_pointer_images below).
        {"SVCFAR", "/S:SVCFAR.SCR SVCFAR.EXE BASE.CFG", 4, misplaced("SVCFAR.EXE", "service table")},
        {"SVCDATA", "/S:SVCDATA.SCR SVCDATA.EXE BASE.CFG", 4, misplaced("SVCDATA.EXE", "service table")},
        {"SVCHEAD", "/S:SVCHEAD.SCR SVCHEAD.EXE BASE.CFG", 4, misplaced("SVCHEAD.EXE", "service table")},
        {"SVCSEG", "/S:SVCSEG.SCR SVCSEG.EXE BASE.CFG", 4, misplaced("SVCSEG.EXE", "service table")},
        {"ENTRYFAR", "/S:ENTRYFAR.SCR ENTRYFAR.EXE BASE.CFG", 4, misplaced("ENTRYFAR.EXE", "entry routine")},
        {"ENTRYDAT", "/S:ENTRYDAT.SCR ENTRYDAT.EXE BASE.CFG", 4, misplaced("ENTRYDAT.EXE", "entry routine")},
        {"STARTSEG", "/S:STARTSEG.SCR STARTSEG.EXE BASE.CFG", 4, misplaced("STARTSEG.EXE", "startup routine")},
        {"CLEANHDR", "/S:CLEANHDR.SCR CLEANHDR.EXE BASE.CFG", 4, misplaced("CLEANHDR.EXE", "cleanup routine")},
        {"DATAFAR", "/S:DATAFAR.SCR DATAFAR.EXE BASE.CFG", 4,
         not_a_plugin("DATAFAR.EXE", "its data segment lies outside the load image")},
        // MZ headers that DOS's loader would act on (images made by
        // damaged_header_images below), refused before DOS is called.
        {"RELOC10", "/S:RELOC10.SCR RELOC10.EXE BASE.CFG", 4,
         not_a_plugin("RELOC10.EXE", "its MZ relocation table lies outside the header")},
        {"RELOCMAX", "/S:RELOCMAX.SCR RELOCMAX.EXE BASE.CFG", 4,
         not_a_plugin("RELOCMAX.EXE", "its MZ relocation table lies outside the header")},
        {"TABLEFFF", "/S:TABLEFFF.SCR TABLEFFF.EXE BASE.CFG", 4,
         not_a_plugin("TABLEFFF.EXE", "its MZ relocation table lies outside the header")},
        {"TABLE40", "/S:TABLE40.SCR TABLE40.EXE BASE.CFG", 4,
         not_a_plugin("TABLE40.EXE", "its MZ relocation table lies outside the header")},
        {"RELOCOUT", "/S:RELOCOUT.SCR RELOCOUT.EXE BASE.CFG", 4,
         not_a_plugin("RELOCOUT.EXE", "an MZ relocation entry lies outside the load image")},
        {"NOEXTRA", "/S:NOEXTRA.SCR NOEXTRA.EXE BASE.CFG", 4,
         not_a_plugin("NOEXTRA.EXE", "its MZ stack lies outside the load image and its minimum extra memory")},
        // A file longer than its MZ header says, whose rest DOS's loader
        // reads too (whole pages): a 24-byte load image with 600 bytes
        // behind it, refused once loaded.
        {"LONGMZ", "/S:LONGMZ.SCR LONGMZ.EXE BASE.CFG", 4,
         not_a_plugin("LONGMZ.EXE", "its data segment lies outside the load image")},
        // No minimum extra memory, SS:SP inside the load image: the data
        // behind the image would be written past its block (the key script
        // ends a run that is let through).
        {"STACKIN", "/S:STACKIN.SCR /K:X.KEY STACKIN.EXE BASE.CFG", 4,
         not_a_plugin("STACKIN.EXE", "its MZ stack lies inside the load image")},
    };
    return cases;
}

// The inputs that the refusals above must leave byte for byte as they were.
std::map<std::string, std::string> kept_inputs(const std::string& image)
{
    return {{"M2.CFG", two_menus}, {"M3.CFG", two_menus}, {"IMG2.EXE", image}, {"X.KEY", "\r"}};
}

// Sessions from the BIOS keyboard (no /K): STUFFKEY.COM first places the
// keystrokes in the BIOS buffer, as if struck on the console.
struct KeyboardCase {
    std::string name;
    std::vector<uint16_t> keystrokes;  // scan code << 8 | character
    std::vector<uint16_t> expected;
};

const std::vector<KeyboardCase>& keyboard_cases()
{
    static const std::vector<KeyboardCase> cases = {
        {"KBDOWN", {0x5000, 0x1C0D}, {'G'}},          // Down (character 0), Enter
        {"KBGREY", {0x50E0, 0x1C0D}, {'G'}},          // the grey Down key (character E0h)
        {"KBMOVE", {0x4D00, 0x5000, 0x1C0D}, {'r'}},  // Right, Down, Enter
        {"KBCTRLS", {0x1F13}, {0x000D, 0x000D}},
        {"KBTYPE", {0x2C7A}, {'z'}},
    };
    return cases;
}

// --- files ----------------------------------------------------------------------

// The image with the word at load-image offset `offset` replaced.
std::string patched_image(std::string image, size_t offset, uint16_t word)
{
    size_t header = (static_cast<uint8_t>(image[8]) | static_cast<uint8_t>(image[9]) << 8) * 16u;
    image[header + offset] = static_cast<char>(word & 0xFF);
    image[header + offset + 1] = static_cast<char>(word >> 8);
    return image;
}

uint16_t load_image_word(const std::string& image, size_t offset)
{
    size_t header = (static_cast<uint8_t>(image[8]) | static_cast<uint8_t>(image[9]) << 8) * 16u;
    return static_cast<uint16_t>(static_cast<uint8_t>(image[header + offset]) |
                                 static_cast<uint8_t>(image[header + offset + 1]) << 8);
}

// Images whose header points outside the kit's code: the code segment is
// the load image up to the data segment (header word 14h, in paragraphs
// before relocation), and every pointer's segment word is 0 before it.
std::map<std::string, std::string> misplaced_pointer_images(const std::string& image)
{
    uint16_t code_end = static_cast<uint16_t>(load_image_word(image, 0x14) * 16);
    return {
        {"SVCFAR", patched_image(image, 0x0E, 0xFF00)},                           // past the load image
        {"SVCDATA", patched_image(image, 0x0E, static_cast<uint16_t>(code_end - 512))},  // runs into the data
        {"SVCHEAD", patched_image(image, 0x0E, 0x0000)},                           // the header itself
        {"SVCSEG", patched_image(image, 0x10, 0x0001)},                            // another segment:offset
        {"ENTRYFAR", patched_image(image, 0x0A, 0xFFF0)},
        {"ENTRYDAT", patched_image(image, 0x0A, code_end)},                        // the first data byte
        {"STARTSEG", patched_image(image, 0x06, 0x1234)},
        {"CLEANHDR", patched_image(image, 0x00, 0x0008)},
        {"DATAFAR", patched_image(image, 0x14, 0x7000)},
    };
}

// The image with the MZ header's word at file offset `offset` replaced.
std::string patched_header(std::string image, size_t offset, uint16_t word)
{
    image[offset] = static_cast<char>(word & 0xFF);
    image[offset + 1] = static_cast<char>(word >> 8);
    return image;
}

// A 32-byte MZ header that says the file is one page with 56 bytes in it
// (a 24-byte load image, 17 paragraphs of extra memory, the stack at their
// end, SS:SP 0:120h), the image's own plug-in header as that load image,
// then 600 bytes of CCh: 304 bytes of memory asked for, 480 read.
std::string short_load_image(const std::string& image)
{
    const size_t header = (static_cast<uint8_t>(image[8]) | static_cast<uint8_t>(image[9]) << 8) * 16u;
    const uint16_t words[16] = {0x5A4D, 56, 1, 0, 2, 17, 0xFFFF, 0, 0x120, 0, 0x18, 0, 0x1C, 0, 0, 0};
    std::string file;
    for (uint16_t w : words)
        file += std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    return file + image.substr(header, 24) + std::string(600, '\xCC');
}

// Images whose MZ header or relocation table is damaged.
std::map<std::string, std::string> damaged_header_images(const std::string& image)
{
    const uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(image[6]) | static_cast<uint8_t>(image[7]) << 8);
    const uint16_t table = static_cast<uint16_t>(static_cast<uint8_t>(image[0x18]) | static_cast<uint8_t>(image[0x19]) << 8);
    return {
        {"RELOC10", patched_header(image, 0x06, static_cast<uint16_t>(count + 1))},  // one entry from the load image
        {"RELOCMAX", patched_header(image, 0x06, 0xFFFF)},
        {"TABLEFFF", patched_header(image, 0x18, 0xFFF0)},
        {"TABLE40", patched_header(image, 0x18, 0x0040)},
        {"RELOCOUT", patched_header(image, table + 2u, 0xFFFF)},  // the first entry's segment word
        {"NOEXTRA", patched_header(patched_header(image, 0x0A, 0), 0x0C, 0)},
        {"STACKIN", patched_header(patched_header(patched_header(image, 0x0A, 0), 0x0E, 0), 0x10, 0x100)},
        {"LONGMZ", short_load_image(image)},
    };
}

// --- the DOSBox session ------------------------------------------------------------

struct DosResult {
    std::string output;  // what the program wrote to standard output
    int errorlevel = -1;
    bool screen_exists = false;
    std::string screen;  // the /S: file
};

struct Session {
    bool started = false;
    std::string why;     // when not started, or when it did not finish
    bool finished = false;
    double seconds = 0;
    std::unique_ptr<ScratchDir> scratch;
    fs::path dir;
    DosResult banner;
    std::string console;  // the text screen after a run on the console: character, attribute
    std::map<std::string, DosResult> results;
    std::string memory_before, memory_after;  // MEM's report around the refusals
    std::string chain_before, chain_after;    // MCBWALK's
    std::map<std::string, std::string> inputs_after;  // kept_inputs() after the session
};

Session session;

DosResult collect(const std::string& name)
{
    DosResult r;
    r.output = read_file(session.dir / (name + ".OUT"));
    r.errorlevel = recorded_errorlevel(session.dir, name);
    fs::path screen = session.dir / (name + ".SCR");
    r.screen_exists = fs::exists(screen);
    if (r.screen_exists)
        r.screen = read_file(screen);
    return r;
}

void run_session()
{
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0) {
        session.why = "dosbox is not installed (tools/setup.sh installs it)";
        return;
    }
    session.scratch = std::make_unique<ScratchDir>("lbhost-dosbox");
    if (session.scratch->path().empty()) {
        session.why = "cannot make a temporary directory";
        return;
    }
    session.dir = session.scratch->path();
    const fs::path& dir = session.dir;
    std::string image = read_file(LIGHTBAR_IMAGE);
    write_file(dir / "LIGHTBAR.EXE", image);
    write_file(dir / "BADSIG.EXE", patched_image(image, 0x08, 'Q' | 'X' << 8));
    write_file(dir / "BADVER.EXE", patched_image(image, 0x16, 202));
    write_file(dir / "TRUNC.EXE", image.substr(0, image.size() - 100));
    std::string greedy = image;  // minimum extra memory: 640 KiB
    greedy[0x0A] = 0x00;
    greedy[0x0B] = static_cast<char>(0xA0);
    write_file(dir / "NOMEM.EXE", greedy);
    for (const auto& [name, bytes] : misplaced_pointer_images(image))
        write_file(dir / (name + ".EXE"), bytes);
    for (const auto& [name, bytes] : damaged_header_images(image))
        write_file(dir / (name + ".EXE"), bytes);
    for (const auto& [name, bytes] : kept_inputs(image))
        write_file(dir / name, bytes);
    fs::copy_file(LBHOST_COM, dir / "LBHOST.COM");
    fs::copy_file(MCBWALK_COM, dir / "MCBWALK.COM");
    write_file(dir / "BASE.CFG", two_menus);

    std::string batch = "@ECHO OFF\nLIGHTBAR.EXE > BANNER.OUT\n" + record_errorlevel("BANNER");
    for (const ScriptedCase& c : scripted_cases()) {
        write_file(dir / (c.name + ".CFG"), c.config);
        write_file(dir / (c.name + ".KEY"), c.script);
        batch += "LBHOST /S:" + c.name + ".SCR /K:" + c.name + ".KEY LIGHTBAR.EXE " + c.name + ".CFG > " +
                 c.name + ".OUT\n" + record_errorlevel(c.name);
    }
    // DOS's memory before and after the refusals: a refused image leaves
    // no block behind.
    batch += "MEM > MEMFIRST.TXT\nMCBWALK > MCBFIRST.TXT\n";
    for (const RefusalCase& c : refusal_cases())
        batch += "LBHOST " + c.arguments + " > " + c.name + ".OUT\n" + record_errorlevel(c.name);
    batch += "MEM > MEMAFTER.TXT\nMCBWALK > MCBAFTER.TXT\n";
    fs::copy_file(STUFFKEY_COM, dir / "STUFFKEY.COM");
    fs::copy_file(SCRDUMP_COM, dir / "SCRDUMP.COM");
    // The menu on the DOS console itself, through DOS's own ANSI handling:
    // the text screen is dumped afterwards.
    batch += "CLS\nSTUFFKEY 5000 1C0D\nLBHOST LIGHTBAR.EXE BASE.CFG\n" + record_errorlevel("CONSOLE") +
             "SCRDUMP CONSOLE.BIN\n";
    // Nobody at the keyboard: the idle limit hangs up.
    batch += "LBHOST /T:1 /S:KBIDLE.SCR LIGHTBAR.EXE BASE.CFG > KBIDLE.OUT\n" + record_errorlevel("KBIDLE");
    for (const KeyboardCase& c : keyboard_cases()) {
        std::string words;
        char word[8];
        for (uint16_t k : c.keystrokes) {
            std::snprintf(word, sizeof word, " %04X", k);
            words += word;
        }
        batch += "STUFFKEY" + words + "\nLBHOST /S:" + c.name + ".SCR LIGHTBAR.EXE BASE.CFG > " + c.name +
                 ".OUT\n" + record_errorlevel(c.name);
    }
    // Last, as memory held by a resident program stays held: a run with
    // 48 KiB of conventional memory free, then one with 32 KiB.
    fs::copy_file(HOLDMEM_COM, dir / "HOLDMEM.COM");
    for (const MemoryCase& c : memory_cases())
        batch += "HOLDMEM " + c.free_paragraphs + "\nLBHOST /S:" + c.name + ".SCR /K:DOWNENT.KEY LIGHTBAR.EXE BASE.CFG > " +
                 c.name + ".OUT\n" + record_errorlevel(c.name);

    std::string conf =
        "[sdl]\noutput=surface\n"
        "[dosbox]\nmemsize=16\n"
        "[cpu]\ncore=auto\ncycles=max\n"
        "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
        "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
        "[dos]\nkeyboardlayout=none\n"
        "[serial]\nserial1=dummy\nserial2=disabled\n"
        "[autoexec]\nmount c \"" + dir.string() + "\"\nc:\nECHO started> STARTED.TXT\n"
        "CALL RUN.BAT\nECHO done> DONE.TXT\nexit\n";
    write_file(dir / "dosbox.conf", conf);
    // DOSBox keeps the autoexec section small: the cases go into a batch
    // file of their own, in DOS line ends.
    std::string dos_batch;
    for (char c : batch)
        dos_batch += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_file(dir / "RUN.BAT", dos_batch);

    std::string command = "cd '" + dir.string() +
                          "' && HOME='" + dir.string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 dosbox -conf dosbox.conf"
                          " > dosbox.log 2>&1";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    session.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    session.started = fs::exists(dir / "STARTED.TXT");
    session.finished = fs::exists(dir / "DONE.TXT");
    if (!session.started) {
        std::string log = read_file(dir / "dosbox.log");
        session.why = "DOSBox did not start (exit status " + std::to_string(WEXITSTATUS(status)) +
                      "): " + log.substr(0, 300);
        return;
    }
    if (!session.finished)
        session.why = WEXITSTATUS(status) == 124 ? "DOSBox was stopped after 60 s" : "the batch did not finish";

    session.banner = collect("BANNER");
    for (const ScriptedCase& c : scripted_cases())
        session.results[c.name] = collect(c.name);
    for (const RefusalCase& c : refusal_cases())
        session.results[c.name] = collect(c.name);
    for (const KeyboardCase& c : keyboard_cases())
        session.results[c.name] = collect(c.name);
    for (const MemoryCase& c : memory_cases())
        session.results[c.name] = collect(c.name);
    session.results["CONSOLE"] = collect("CONSOLE");
    session.results["KBIDLE"] = collect("KBIDLE");
    session.console = read_file(dir / "CONSOLE.BIN");
    for (const auto& [name, bytes] : kept_inputs(image))
        session.inputs_after[name] = read_file(dir / name);
    session.memory_before = read_file(dir / "MEMFIRST.TXT");
    session.memory_after = read_file(dir / "MEMAFTER.TXT");
    session.chain_before = read_file(dir / "MCBFIRST.TXT");
    session.chain_after = read_file(dir / "MCBAFTER.TXT");
}

// --- the native host, for comparison ---------------------------------------------------

// The script as the native host's steps: LBHOST reads E0h and a scan code
// as one poll that hands the console key to the handler.
std::vector<ScriptStep> native_steps(const std::string& script)
{
    std::vector<ScriptStep> steps;
    for (size_t i = 0; i < script.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(script[i]);
        if (byte == 0xE0 && i + 1 < script.size()) {
            uint8_t scan = static_cast<uint8_t>(script[++i]);
            if (scan == 0xE0)
                steps.push_back({0xE0, 0});
            else
                steps.push_back({0, static_cast<uint16_t>(scan << 8)});  // E0 00: an empty poll
        } else {
            steps.push_back({byte, 0});
        }
    }
    return steps;
}

// `lightbar run CONFIG --screen FILE` with the script on standard input.
BinaryRun run_binary(const std::string& name)
{
    const fs::path& dir = session.dir;
    return lightbar::dostest::run_binary(dir / (name + ".CFG"), dir / (name + ".KEY"), dir / name);
}

// "keystrokes: 000D 000D\r\n" -> {0x000D, 0x000D}
std::vector<uint16_t> reported_keys(const std::string& output, bool* well_formed)
{
    std::vector<uint16_t> keys;
    const std::string prefix = "keystrokes:";
    *well_formed = output.rfind(prefix, 0) == 0 && output.size() >= 2 &&
                   output.compare(output.size() - 2, 2, "\r\n") == 0 &&
                   output.find('\n') == output.size() - 1;
    if (!*well_formed)
        return keys;
    std::istringstream words(output.substr(prefix.size()));
    std::string word;
    while (words >> word)
        if (word != "none")
            keys.push_back(static_cast<uint16_t>(std::stoul(word, nullptr, 16)));
    return keys;
}

bool has_console_keys(const std::string& script) { return script.find('\xE0') != std::string::npos; }

// --- tests -------------------------------------------------------------------------------

class DosBox : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.finished) << session.why; }
};

TEST_F(DosBox, ImageRunDirectlyPrintsTheBannerAndEndsWithErrorlevelOne)
{
    EXPECT_EQ(session.banner.output, "Quillmar SDK 2.01\r\n");
    EXPECT_EQ(session.banner.errorlevel, 1);
}

TEST_F(DosBox, ScriptedSessionsMatchTheNativeHost)
{
    for (const ScriptedCase& c : scripted_cases()) {
        SCOPED_TRACE(c.name);
        const DosResult& dos = session.results[c.name];
        NativeRun native = run_native(session.dir / (c.name + ".CFG"), native_steps(c.script));

        ASSERT_TRUE(dos.screen_exists);
        EXPECT_GT(dos.screen.size(), 0u);
        EXPECT_EQ(lightbar::visible(dos.screen), lightbar::visible(native.screen));
        if (c.hangs_up) {
            EXPECT_EQ(native.end, lightbar::RunEnd::hung_up);
            EXPECT_EQ(dos.errorlevel, 3);
            EXPECT_EQ(dos.output, "lbhost: hang-up: the key script ended before the menu handed back a key\r\n");
            continue;
        }
        EXPECT_NE(native.end, lightbar::RunEnd::hung_up);
        EXPECT_EQ(dos.errorlevel, 0) << dos.output;
        bool well_formed = false;
        std::vector<uint16_t> dos_keys = reported_keys(dos.output, &well_formed);
        EXPECT_TRUE(well_formed) << lightbar::visible(dos.output);
        EXPECT_EQ(hex_words(dos_keys), hex_words(native.keys));
        if (!c.expected.empty()) {
            EXPECT_EQ(hex_words(dos_keys), hex_words(c.expected));
        }
    }
}

TEST_F(DosBox, ScriptedSessionsMatchTheNativeCommand)
{
    // `lightbar run` reads the user's characters only: no console keys.  It
    // exits 0 for an item's hotkey; these hand back something else.
    const std::map<std::string, int> not_a_hotkey = {
        {"CTRLS", 5}, {"LETTER", 5}, {"LONEESC", 130}, {"SPLIT", 5}};  // SPLIT: ESC [ is lost, B is typed
    for (const ScriptedCase& c : scripted_cases()) {
        if (has_console_keys(c.script))
            continue;
        SCOPED_TRACE(c.name);
        const DosResult& dos = session.results[c.name];
        BinaryRun native = run_binary(c.name);
        EXPECT_EQ(lightbar::visible(dos.screen), lightbar::visible(native.screen));
        auto other = not_a_hotkey.find(c.name);
        EXPECT_EQ(native.status, c.hangs_up ? 3 : other != not_a_hotkey.end() ? other->second : 0);
        if (c.hangs_up)
            continue;
        bool well_formed = false;
        std::string dos_characters;
        for (uint16_t key : reported_keys(dos.output, &well_formed))
            dos_characters += static_cast<char>(key & 0xFF);
        EXPECT_EQ(lightbar::visible(dos_characters), lightbar::visible(native.stdout_bytes));
    }
}

TEST_F(DosBox, KeyboardSessionsMatchTheNativeHost)
{
    for (const KeyboardCase& c : keyboard_cases()) {
        SCOPED_TRACE(c.name);
        const DosResult& dos = session.results[c.name];
        NativeRun native = run_native(session.dir / "BASE.CFG", console_steps(c.keystrokes));
        EXPECT_EQ(dos.errorlevel, 0) << dos.output;
        EXPECT_EQ(lightbar::visible(dos.screen), lightbar::visible(native.screen));
        bool well_formed = false;
        std::vector<uint16_t> dos_keys = reported_keys(dos.output, &well_formed);
        EXPECT_TRUE(well_formed) << lightbar::visible(dos.output);
        EXPECT_EQ(hex_words(dos_keys), hex_words(native.keys));
        EXPECT_EQ(hex_words(dos_keys), hex_words(c.expected));
    }
}

TEST_F(DosBox, IdleLimitHangsUpWhenNoKeyComes)
{
    const DosResult& dos = session.results["KBIDLE"];
    NativeRun native = run_native(session.dir / "BASE.CFG", {});
    EXPECT_EQ(native.end, lightbar::RunEnd::hung_up);
    EXPECT_EQ(dos.errorlevel, 3);
    EXPECT_EQ(dos.output, "lbhost: hang-up: no key for 1 second\r\n");
    EXPECT_EQ(lightbar::visible(dos.screen), lightbar::visible(native.screen));
}

// Row and column 1-based, as the menu's own positions.
std::string screen_text(int row, int column, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        size_t at = ((row - 1) * 80 + (column - 1) + i) * 2;
        text += at < session.console.size() ? session.console[at] : '?';
    }
    return text;
}

int screen_attribute(int row, int column)
{
    size_t at = ((row - 1) * 80 + (column - 1)) * 2 + 1;
    return at < session.console.size() ? static_cast<uint8_t>(session.console[at]) : -1;
}

TEST_F(DosBox, HostAndImageRunIn48KiBOfFreeMemory)
{
    for (const MemoryCase& c : memory_cases()) {
        SCOPED_TRACE(c.name);
        const DosResult& dos = session.results[c.name];
        EXPECT_EQ(dos.errorlevel, c.errorlevel);
        EXPECT_TRUE(std::regex_match(dos.output, std::regex(c.line))) << lightbar::visible(dos.output);
    }
    EXPECT_EQ(session.results["MEMFIT"].screen, session.results["DOWNENT"].screen);
}

TEST_F(DosBox, MenuShowsOnTheDosConsole)
{
    ASSERT_EQ(session.console.size(), 4000u);
    EXPECT_EQ(session.results["CONSOLE"].errorlevel, 0);
    // BASE.CFG: menu 1 at column 3 from row 2, menu 2 at column 30 from
    // row 4; the bar (15 on 1) moved down to item 2 before Enter.
    EXPECT_EQ(screen_text(2, 3, 4), "Open");
    EXPECT_EQ(screen_attribute(2, 3), 0x07);
    EXPECT_EQ(screen_text(3, 3, 12), "Go somewhere");
    EXPECT_EQ(screen_attribute(3, 3), 0x1F);
    EXPECT_EQ(screen_attribute(3, 14), 0x1F);
    EXPECT_EQ(screen_text(4, 30, 4), "Undo");
    EXPECT_EQ(screen_attribute(4, 30), 0x07);
    EXPECT_EQ(screen_text(5, 30, 4), "Redo");
    // The report follows in the console's normal colours.
    std::string all;
    for (int row = 1; row <= 25; ++row)
        all += screen_text(row, 1, 80) + "\n";
    size_t report = all.find("keystrokes: 0047");
    ASSERT_NE(report, std::string::npos) << all;
    EXPECT_EQ(screen_attribute(static_cast<int>(report / 81) + 1, 1), 0x07);
}

TEST_F(DosBox, HostRefusesWithOneLineAndAnErrorlevel)
{
    for (const RefusalCase& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        const DosResult& dos = session.results[c.name];
        EXPECT_EQ(dos.errorlevel, c.errorlevel);
        if (c.name == "NOMEM") {
            // "..., N are free": N is DOSBox's.
            std::string free = dos.output.substr(std::min(c.line.size(), dos.output.size()));
            EXPECT_EQ(dos.output.substr(0, c.line.size()), c.line);
            EXPECT_TRUE(free.size() > 11 && free.find_first_not_of("0123456789") == free.size() - 11 &&
                        free.compare(free.size() - 11, 11, " are free\r\n") == 0)
                << dos.output;
        } else {
            EXPECT_EQ(dos.output, c.line + "\r\n");
        }
        EXPECT_FALSE(dos.screen_exists) << "nothing is drawn";
    }
    EXPECT_NE(session.memory_before.find("free"), std::string::npos) << session.memory_before;
    EXPECT_EQ(session.memory_after, session.memory_before);
    // DOS's chain of memory blocks, block by block, as it was.
    EXPECT_NE(session.chain_before.find("Z "), std::string::npos) << session.chain_before;
    EXPECT_EQ(session.chain_before.find("BROKEN"), std::string::npos) << session.chain_before;
    EXPECT_EQ(session.chain_after, session.chain_before);
    for (const auto& [name, bytes] : kept_inputs(read_file(LIGHTBAR_IMAGE))) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(session.inputs_after[name] == bytes) << "changed, " << session.inputs_after[name].size() << " bytes";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    run_session();
    if (!session.started) {
        session.scratch.reset();
        return dosbox_unavailable(session.why);
    }
    std::cout << "DOSBox session: "
              << scripted_cases().size() + refusal_cases().size() + keyboard_cases().size() + 3
              << " programs in " << session.seconds << " s, in " << session.dir << "\n";
    int failed = RUN_ALL_TESTS();
    session.scratch.reset();
    return failed;
}
