// LBHOST serving a caller on COM1 under DOSBox: each case is a DOSBox
// session of its own (they run side by side), with COM1 a nullmodem that
// listens on a free loopback port, and a telnet client here that calls,
// waits for what the menu has painted, sends the caller's keys and keeps
// every byte it receives.  The keys struck on the console are placed in
// the BIOS keyboard buffer before LBHOST starts (STUFFKEY.COM).  What the
// caller receives, what LBHOST reports, what it leaves in the keyboard
// buffer (KEYSLEFT.COM) and the local screen (SCRDUMP.COM) are held to the
// native host's run of the same configuration and keys.
//
// Exit status 77 (a CTest skip) when DOSBox cannot start here at all,
// except under CI (see dosbox_unavailable).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "tests/doshost/dos_test_support.h"
#include "tests/doshost/telnet_caller.h"
#include "screenmodel/screen_model.h"
#include "session/key_dialects.h"

namespace fs = std::filesystem;
using lightbar::ScriptStep;
using namespace lightbar::dostest;

namespace {

// --- configurations and cases --------------------------------------------------

// The caller's bytes, sent `gap_ms` after the bytes before them.  With
// `after_the_wait` they are sent once the run has ended on the bytes
// before them: once everything the native run paints has arrived.  With
// `protocol` they are the caller's telnet commands, sent as they are and
// no keys of the menu's.
struct Segment {
    Segment(std::string b, int gap = 0, bool after_wait = false, bool protocol_bytes = false)
        : bytes(std::move(b)), gap_ms(gap), after_the_wait(after_wait), protocol(protocol_bytes) {}
    std::string bytes;
    int gap_ms;
    bool after_the_wait;
    bool protocol;
};

// The caller's window size as a telnet client announces it (NAWS, 80 x 24).
const std::string NAWS("\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 9);
// IAC SB, option 39, 0, 66 bytes "A", IAC SE.
const std::string LONG_SUBNEGOTIATION = std::string("\xFF\xFA\x27\x00", 4) + std::string(66, 'A') + "\xFF\xF0";
// A menu whose item texts hold the byte 0xFF, which a telnet transport
// must receive doubled.
const std::string ff_menus =
    "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\n"
    "menux1=3\nmenuy1=2\nmenu1items=2\n"
    "menu1_A=\xFF\xFFOpen\xFF\nkey1_A=o\nmenu1_B=Go \xFF\nkey1_B=G\n";

enum class Ending { handed_back, caller_hangs_up, idle, nobody_calls };

struct CallerCase {
    CallerCase(std::string n, std::string c, std::vector<uint16_t> keys, std::vector<Segment> bytes,
               Ending e = Ending::handed_back, std::string o = "", bool screen = false, std::string w = "\r")
        : name(std::move(n)), config(std::move(c)), console(std::move(keys)), caller(std::move(bytes)), ending(e),
          options(std::move(o)), on_screen(screen), wake(std::move(w)) {}
    std::string name;                 // DOS file stem
    std::string config;
    std::vector<uint16_t> console;    // keystrokes in the BIOS buffer before LBHOST
    std::vector<Segment> caller;      // sent once everything the menu painted so far has arrived
    Ending ending;
    std::string options;              // further LBHOST options
    bool on_screen;                   // the mirror on the console, read back from video memory
    std::string wake;                 // the caller's first key, which answers the call
};

const std::string DOWN = "\x1b[B", UP = "\x1b[A", RIGHT = "\x1b[C";

// The caller's screen made the menu's before the first paint, and left
// clean when LBHOST ends while the caller is on.
const std::string& FRAME_OPEN = caller_frame_open;
const std::string& FRAME_CLOSE = caller_frame_close;

std::string repeated(const std::string& bytes, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += bytes;
    return all;
}

// The cases of key forms that a terminal's host translates: `lightbar run`
// reads a script on its standard input as it comes, untranslated.
const std::set<std::string> key_form_cases = {"SS3DOWN", "CTRLDOWN", "DELETE", "F1KEY", "PGDN", "BROKEN"};

// The cases that flood the line: 1000 arrows and an Enter in one burst, and
// 3000 Downs, then after a pause Right, Right (item 1 of the same menu,
// wherever the flood left the bar), Down and Enter.
const std::set<std::string> flood_cases = {"FLOODESC", "FLOODTWO"};

const std::vector<CallerCase>& caller_cases()
{
    static const std::vector<CallerCase> cases = {
        // The typical pass: the caller presses Down and Enter; the sysop
        // watches the menu on the local screen.
        {"TYPICAL", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "", true},
        {"DOWNENT", two_menus, {}, {{DOWN}, {"\r"}}},
        // The call answered by Enter as telnet sends it, CR LF and CR NUL,
        // and by an arrow: none of its bytes reaches the menu.
        {"WAKECRLF", two_menus, {}, {{"\r"}}, Ending::handed_back, "", false, "\r\n"},
        {"WAKENUL", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "", false, std::string("\r\0", 2)},
        {"WAKEDOWN", two_menus, {}, {{"\r"}}, Ending::handed_back, "", false, DOWN},
        {"GRID", full_grid(), {}, {{DOWN}, {RIGHT}, {DOWN}, {"\r"}}},
        // The console and the caller together.
        {"CONDOWN", two_menus, {0x5000}, {{"\r"}}},                      // console Down, caller Enter
        {"CONMIX", two_menus, {0x4D00, 0x50E0}, {{UP}, {"\r"}}},         // console Right, grey Down; caller Up
        {"CONCALL", two_menus, {0x5000}, {{DOWN}, {RIGHT}, {"\r"}}},
        {"CONTYPE", two_menus, {0x2C7A}, {}},                            // a plain key on the console ends it
        // Home, End, F1 (ignored, so they paint nothing), Up; the caller types
        // r.  The caller's keys go out once the console's have painted, so
        // the key that paints comes last.
        {"CONKEYS", two_menus, {0x4700, 0x4F00, 0x3B00, 0x4800}, {{"r"}}},
        // Escape and split arrows.
        {"LONEESC", two_menus, {}, {{"\x1b"}}},
        {"SPLIT", two_menus, {}, {{"\x1b"}, {"[B", 5}, {"\r"}}},
        {"ESCLATE", two_menus, {}, {{"\x1b"}, {"[B\r", 0, true}}},
        // An arrow split after "[" as a slow link splits it, and one whose
        // bytes come evenly spaced, at about the pace of a 2400 bps modem.
        {"SPLIT60", two_menus, {}, {{"\x1b["}, {"B", 60}, {"\r"}}},
        {"EVEN20", two_menus, {}, {{"\x1b"}, {"[", 20}, {"B", 20}, {"\r", 20}}},
        // Key forms of real terminals: application cursor keys, an arrow
        // with Ctrl, Delete, F1, PgDn (after a move to the right).
        {"SS3DOWN", two_menus, {}, {{"\x1bOB"}, {"\r"}}},
        {"CTRLDOWN", two_menus, {}, {{"\x1b[1;5B"}, {"\r"}}},
        {"DELETE", two_menus, {}, {{"\x1b[3~"}, {DOWN}, {"\r"}}},
        {"F1KEY", two_menus, {}, {{"\x1bOP"}, {DOWN}, {"\r"}}},
        {"PGDN", two_menus, {}, {{RIGHT}, {"\x1b[6~"}, {"\r"}}},
        // A start broken off by a control: dropped, the Enter counts.
        {"BROKEN", two_menus, {}, {{"\x1b[1\r"}}},
        // Ways a call ends without a choice.
        {"HANGUP", two_menus, {}, {{DOWN}}, Ending::caller_hangs_up},
        {"IDLE", two_menus, {}, {}, Ending::idle, "/T:2"},
        {"NOBODY", two_menus, {}, {}, Ending::nobody_calls, "/W:2"},
        // A key struck at the console while LBHOST waits (later_keys).
        {"WAITKEY", two_menus, {}, {}, Ending::nobody_calls, "/W:3"},
        {"WAITESC", two_menus, {}, {}, Ending::nobody_calls, "/W:10"},
        {"WAITCTLC", two_menus, {}, {}, Ending::nobody_calls, "/W:10"},
        {"WAITBRK", two_menus, {}, {}, Ending::nobody_calls, "/W:10"},
        {"WAITATBR", two_menus, {}, {}, Ending::nobody_calls, "/W:10"},
        // DOSBox's modem: it rings, LBHOST has it answer (/M), carrier
        // detect rises; the caller sends no first key.  Carrier detect drops
        // when the caller hangs up.
        {"MODEM", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "/M", false, ""},
        {"MODEMHUP", two_menus, {}, {{DOWN}}, Ending::caller_hangs_up, "/M", false, ""},
        // After a choice the modem's call stays up for what the host does
        // next; after a hang-up of LBHOST's the modem hangs up.
        {"MODEMUP", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "/M", false, ""},
        {"MODEMIDL", two_menus, {}, {}, Ending::idle, "/M /T:3", false, ""},
        // A telnet transport that passes the protocol through (/I, on a
        // nullmodem without DOSBox's telnet mode): the caller's
        // sub-negotiation is no key, 0xFF reaches the caller whole.
        {"NAWS", two_menus, {}, {{NAWS, 0, false, true}, {DOWN}, {NAWS, 0, false, true}, {"\r"}}, Ending::handed_back, "/I"},
        {"IACOUT", ff_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "/I"},
        // A window-size report inside an arrow split after "[": the wait
        // for the arrow's rest goes on.
        {"NAWSGAP", two_menus, {}, {{"\x1b["}, {NAWS, 0, false, true}, {"B", 60}, {"\r"}}, Ending::handed_back, "/I"},
        // A sub-negotiation longer than any the host keeps: none of its
        // bytes is a key.
        {"LONGSB", two_menus, {}, {{LONG_SUBNEGOTIATION, 0, false, true}, {DOWN}, {"\r"}}, Ending::handed_back, "/I"},
        // The data byte 0xFF (IAC IAC), which the menu ignores, is a key all
        // the same: a caller striking it every 0.3 s for 1.5 s is not idle
        // for /T:1.
        {"IACKEY", two_menus, {},
         {{"\xFF"}, {"\xFF", 300}, {"\xFF", 300}, {"\xFF", 300}, {"\xFF", 300}, {"\xFF", 300}, {DOWN, 300}, {"\r"}},
         Ending::handed_back, "/I /T:1"},
        // Floods (flood_cases): what the menu gets of them is not the
        // native host's, so they have tests of their own.
        {"FLOODESC", two_menus, {}, {{repeated(DOWN, 1000) + "\r"}}, Ending::handed_back, "/T:3"},
        {"FLOODTWO", two_menus, {}, {{std::string(3000, '2')}, {RIGHT, 1000}, {RIGHT, 50}, {DOWN, 50}, {"\r", 50}},
         Ending::handed_back, "/T:3"},
        // Slower lines: a choice at 2400 bps, an arrow split after "[" at
        // 9600 (rate_cases).
        {"RATE2400", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "/B:2400"},
        {"RATE9600", two_menus, {}, {{"\x1b["}, {"B", 60}, {"\r"}}, Ending::handed_back, "/B:9600"},
        // The caller on COM2.
        {"SECOND", two_menus, {}, {{DOWN}, {"\r"}}, Ending::handed_back, "/C:2"},  // not "COM2": a DOS device name
    };
    return cases;
}

// The cases run between UARTPROB P (or F) and W before LBHOST and UARTPROB
// R after it: COM1's registers preset as an interrupt-driven serial driver
// leaves them, with the FIFOs off or on, and read back after each way out.
// The two-second cases are sure to be sampled during the call.
struct UartProbe {
    bool sampled;
    char preset;            // P: the FIFOs off, F: on; 0: none, the UART as DOSBox boots
    std::string registers;  // IER LCR MCR DLL DLM, the FIFOs' bits, the scratch register
    std::string carrier;    // "carrier" or "no carrier" after LBHOST
};
// As preset: IER 01, LCR 03, MCR 0B, divisor 000C, the FIFOs' state, the
// scratch register A5.  A nullmodem raises no carrier; a modem's carrier
// is its call.
const std::string PRESET_OFF = "01 03 0B 0C 00 00 A5", PRESET_ON = "01 03 0B 0C 00 C0 A5";
const std::map<std::string, UartProbe> uart_probed = {
    {"DOWNENT", {false, 'P', PRESET_OFF, "no carrier"}},
    {"HANGUP", {false, 'F', PRESET_ON, "no carrier"}},
    {"MODEMHUP", {false, 'P', PRESET_OFF, "no carrier"}},
    {"IDLE", {true, 'P', PRESET_OFF, "no carrier"}},
    {"NOBODY", {true, 'F', PRESET_ON, "no carrier"}},
    // The modem hung up by LBHOST: no carrier, the registers as found.
    {"MODEMIDL", {true, 'P', PRESET_OFF, "no carrier"}},
    // The UART as DOSBox boots it (MCR 00, the scratch register FF): after
    // the choice DTR and RTS stay up (MCR 03) and so does the modem's call.
    {"MODEMUP", {false, 0, "00 03 03 0C 00 00 FF", "carrier"}},
};

// The keystroke LATERKEY.COM strikes at the console about a second after
// LBHOST began to wait: its argument.
const std::map<std::string, std::string> later_keys = {
    {"WAITKEY", "2C7A"},  // z: taken out, not left for anybody
    {"WAITESC", "011B"},
    {"WAITCTLC", "2E03"},
    {"WAITBRK", "0000"},  // what the BIOS places for Ctrl+Break
    // Ctrl+Break as an AT BIOS strikes it, emptying the ring, with old
    // keys behind its start: none of them may come back.
    {"WAITATBR", "/B"},
};

// --- the native host, for comparison ---------------------------------------------------

// The caller's bytes reach the native menu as its host translates a
// terminal's key forms.
std::vector<ScriptStep> all_steps(const CallerCase& c)
{
    std::vector<ScriptStep> steps = console_steps(c.console);
    lightbar::session::KeyDialects dialects;
    auto add = [&](const std::string& keys) {
        for (ScriptStep step : lightbar::typed(keys))
            steps.push_back(step);
    };
    for (const Segment& s : c.caller) {
        std::string keys;
        if (s.after_the_wait) {
            dialects.release(keys);
            add(keys);
            keys.clear();
            steps.insert(steps.end(), 1001, ScriptStep{});
        }
        if (s.protocol)
            continue;
        dialects.feed(s.bytes, keys);
        add(keys);
    }
    std::string rest;
    dialects.release(rest);
    add(rest);
    return steps;
}

BinaryRun run_binary(const fs::path& dir, const std::string& name, const std::string& keys)
{
    write_file(dir / (name + ".native-keys"), keys);
    return lightbar::dostest::run_binary(dir / (name + ".CFG"), dir / (name + ".native-keys"), dir / name);
}

// --- one call -----------------------------------------------------------------------------

struct CallResult {
    bool started = false;       // DOSBox ran the batch's first line
    bool batch_done = false;
    int dosbox_status = -1;
    bool connected = false;
    bool prefix_arrived = false;  // the paint before the caller's keys
    double prefix_seconds = 0;    // from the call's first byte to the paint's last
    size_t prefix_bytes = 0;
    bool closed = false;          // the connection ended when DOSBox did
    std::string received;         // the caller's data bytes
    std::string output;           // LBHOST's standard output
    std::string mirror;           // the /S file
    std::string keys_left;        // KEYSLEFT after LBHOST
    std::string screen;           // video memory after LBHOST (on_screen cases)
    std::string uart;             // UARTPROB R after LBHOST (uart_probed cases)
    int errorlevel = -1;
    NativeRun native;
};

// With --fossil every call goes through FOSSIL.COM, loaded first, and
// LBHOST's /F instead of /C.
bool through_fossil = false;

// The case's options with the port named as the path takes it.
std::string port_options(const CallerCase& c)
{
    std::string options = (c.options.find("/C:2") == std::string::npos ? "/C:1 " : "") +
                          (c.options.empty() ? "" : c.options + " ");
    if (through_fossil)
        for (size_t at = options.find("/C:"); at != std::string::npos; at = options.find("/C:", at))
            options[at + 1] = 'F';
    return options;
}

std::string batch_for(const CallerCase& c)
{
    std::string batch = "@ECHO OFF\nCLS\n";
    if (through_fossil)
        batch += "FOSSIL\n";
    const bool probed = uart_probed.count(c.name) != 0;
    if (probed && uart_probed.at(c.name).preset)
        batch += std::string("UARTPROB ") + uart_probed.at(c.name).preset + "\n";
    if (probed)
        batch += "UARTPROB W\n";
    if (later_keys.count(c.name))
        batch += "LATERKEY " + later_keys.at(c.name) + "\n";
    if (!c.console.empty()) {
        batch += "STUFFKEY";
        char word[8];
        for (uint16_t k : c.console) {
            std::snprintf(word, sizeof word, " %04X", k);
            batch += word;
        }
        batch += "\n";
    }
    const std::string options = port_options(c);
    if (c.on_screen)
        batch += "LBHOST " + options + "LIGHTBAR.EXE " + c.name + ".CFG\n" + record_errorlevel(c.name) +
                 "SCRDUMP " + c.name + ".BIN\n";
    else
        batch += "LBHOST " + options + "/S:" + c.name + ".SCR LIGHTBAR.EXE " + c.name + ".CFG > " + c.name +
                 ".OUT\n" + record_errorlevel(c.name);
    if (probed)
        batch += "UARTPROB R > " + c.name + ".URT\n";
    batch += "KEYSLEFT > " + c.name + ".KEY\n";
    return dos_lines(batch);
}

// `prefix`: what the caller sees before it sends a key, the first paint
// and whatever the console keys do.
void place_call_on(const CallerCase& c, const fs::path& dir, int port, const std::string& prefix, CallResult& r)
{
    write_file(dir / "RUN.BAT", batch_for(c));
    fs::copy_file(LBHOST_COM, dir / "LBHOST.COM");
    fs::copy_file(LIGHTBAR_IMAGE, dir / "LIGHTBAR.EXE");
    fs::copy_file(STUFFKEY_COM, dir / "STUFFKEY.COM");
    fs::copy_file(SCRDUMP_COM, dir / "SCRDUMP.COM");
    fs::copy_file(KEYSLEFT_COM, dir / "KEYSLEFT.COM");
    fs::copy_file(UARTPROB_COM, dir / "UARTPROB.COM");
    fs::copy_file(LATERKEY_COM, dir / "LATERKEY.COM");
    fs::copy_file(FOSSIL_COM, dir / "FOSSIL.COM");

    SerialDevice device = c.options.find("/I") != std::string::npos      ? SerialDevice::nullmodem_raw
                          : c.options.find("/M") != std::string::npos      ? SerialDevice::modem
                          : c.options.find("/C:2") != std::string::npos ? SerialDevice::nullmodem_com2
                                                                        : SerialDevice::nullmodem;
    DosBoxSession dosbox(dir, port, device);
    TelnetCaller caller;
    if (c.ending != Ending::nobody_calls) {
        Clock::time_point deadline = Clock::now() + Milliseconds(30000);
        auto left = [&] { return std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()); };
        do {
            r.connected = caller.call(port, left(), [&] { return dosbox.batch_done(); });
            // The call: a direct line raises no carrier, so the caller's
            // first key answers it (and the menu never sees it).
            if (!c.wake.empty())
                caller.send(c.wake);
            const Clock::time_point called = Clock::now();
            r.prefix_arrived = caller.receive_until(prefix.size(), left());
            r.prefix_seconds = std::chrono::duration<double>(Clock::now() - called).count();
            r.prefix_bytes = prefix.size();
            // A modem drops a call that rings before LBHOST has raised DTR:
            // the caller calls again.
        } while (!r.prefix_arrived && caller.closed_by_far_end() && caller.received().empty() && left().count() > 0 &&
                 !dosbox.batch_done());
        for (const Segment& s : c.caller) {
            if (s.after_the_wait)
                caller.receive_until(FRAME_OPEN.size() + r.native.screen.size(), Milliseconds(30000));
            if (s.gap_ms)
                std::this_thread::sleep_for(Milliseconds(s.gap_ms));  // the gap itself is the input
            if (s.protocol)
                caller.send_raw(s.bytes);
            else
                caller.send(s.bytes);
        }
        if (c.ending == Ending::caller_hangs_up) {
            caller.receive_until(FRAME_OPEN.size() + r.native.screen.size(), Milliseconds(30000));
            caller.hang_up();
        }
        r.closed = caller.receive_to_end(Milliseconds(60000)) || c.ending == Ending::caller_hangs_up;
        r.received = caller.received();
    }
    r.dosbox_status = dosbox.finish();
    r.started = fs::exists(dir / "STARTED.TXT");
    r.batch_done = dosbox.batch_done();
    r.output = read_file(dir / (c.name + ".OUT"));
    r.mirror = read_file(dir / (c.name + ".SCR"));
    r.keys_left = read_file(dir / (c.name + ".KEY"));
    r.screen = read_file(dir / (c.name + ".BIN"));
    r.uart = read_file(dir / (c.name + ".URT"));
    r.errorlevel = recorded_errorlevel(dir, c.name);
}

// Should DOSBox still not get its port, it has no COM1 and LBHOST says so;
// such a call is placed again on another port.
void place_call(const CallerCase& c, const fs::path& dir, const std::string& prefix, CallResult& r)
{
    const NativeRun native = r.native;
    for (int attempt = 0;; ++attempt) {
        {
            ReservedPort port;
            place_call_on(c, dir, port.port(), prefix, r);
        }
        std::string log = read_file(dir / "dosbox.log");
        bool no_port = r.output.find("cannot open COM") != std::string::npos ||
                       (log.find("waiting for connection on port") == std::string::npos &&
                        log.find("Modem listening on port") == std::string::npos);
        if (!no_port || attempt == 2)
            return;
        for (const char* stale : {".OUT", ".SCR", ".KEY", ".BIN", ".LEV", ".URT"})
            fs::remove(dir / (c.name + stale));
        for (const char* stale : {"STARTED.TXT", "DONE.TXT", "LBHOST.COM", "LIGHTBAR.EXE", "STUFFKEY.COM",
                                  "SCRDUMP.COM", "KEYSLEFT.COM", "UARTPROB.COM", "LATERKEY.COM", "FOSSIL.COM"})
            fs::remove(dir / stale);
        r = CallResult{};
        r.native = native;
    }
}

// --- the sessions -----------------------------------------------------------------------------

std::map<std::string, CallResult> results;
std::map<std::string, fs::path> directories;
std::map<std::string, std::unique_ptr<ScratchDir>> scratch;  // each call's directory
std::string why_not;

bool run_calls()
{
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0) {
        why_not = "dosbox is not installed (tools/setup.sh installs it)";
        return false;
    }
    std::vector<std::thread> calls;
    std::map<std::string, std::string> prefixes;
    for (const CallerCase& c : caller_cases()) {
        scratch[c.name] = std::make_unique<ScratchDir>("lbhost-caller-" + c.name);
        if (scratch[c.name]->path().empty()) {
            why_not = "cannot make a temporary directory";
            return false;
        }
        directories[c.name] = scratch[c.name]->path();
        // The plug-in linked into this program has one set of static
        // state: the native runs come first, one at a time.
        fs::path config = directories[c.name] / (c.name + ".CFG");
        write_file(config, c.config);
        prefixes[c.name] = FRAME_OPEN + run_native(config, console_steps(c.console)).screen;
        results[c.name].native = run_native(config, all_steps(c));
    }
    for (const CallerCase& c : caller_cases()) {
        calls.emplace_back(place_call, std::cref(c), directories[c.name], std::cref(prefixes[c.name]),
                           std::ref(results[c.name]));
    }
    for (std::thread& t : calls)
        t.join();
    for (const auto& [name, r] : results)
        if (r.started)
            return true;
    why_not = "DOSBox did not start: " + read_file(directories.begin()->second / "dosbox.log").substr(0, 300);
    return false;
}

// --- tests ------------------------------------------------------------------------------------

std::string waiting(const CallerCase& c)
{
    return std::string("lbhost: waiting for a caller on ") +
           (c.options.find("/C:2") == std::string::npos ? "COM1" : "COM2") + "\r\n";
}

class Caller : public ::testing::Test {};

TEST_F(Caller, EveryCallEndsAndDosBoxExitsCleanly)
{
    for (const CallerCase& c : caller_cases()) {
        SCOPED_TRACE(c.name);
        const CallResult& r = results[c.name];
        EXPECT_TRUE(r.batch_done) << read_file(directories[c.name] / "dosbox.log");
        EXPECT_EQ(r.dosbox_status, 0);
        if (c.ending != Ending::nobody_calls) {
            EXPECT_TRUE(r.connected);
            EXPECT_TRUE(r.prefix_arrived) << lightbar::visible(r.received);
            EXPECT_TRUE(r.closed);
        }
        // LBHOST leaves nothing in the keyboard buffer behind its report.
        EXPECT_EQ(r.keys_left, "keys: none\r\n");
    }
}

TEST_F(Caller, TheCallerReceivesWhatTheNativeHostPaints)
{
    for (const CallerCase& c : caller_cases()) {
        if (flood_cases.count(c.name))
            continue;
        SCOPED_TRACE(c.name);
        const CallResult& r = results[c.name];
        if (c.ending == Ending::nobody_calls) {
            EXPECT_EQ(r.received, "");
            EXPECT_EQ(r.mirror, "");
            continue;
        }
        // The menu's bytes, framed; a caller who hung up gets no closing.
        const std::string closing = c.ending == Ending::caller_hangs_up ? "" : FRAME_CLOSE;
        EXPECT_EQ(lightbar::visible(r.received), lightbar::visible(FRAME_OPEN + r.native.screen + closing));
        if (!c.on_screen) {
            EXPECT_EQ(lightbar::visible(r.mirror), lightbar::visible(r.native.screen));
        }
    }
}

TEST_F(Caller, TheCallerReceivesWhatTheNativeCommandWrites)
{
    // `lightbar run` reads the user's characters only: the cases without
    // console keys, and without bytes that come after the run has ended,
    // which a script on standard input cannot hold back, nor key forms.
    for (const CallerCase& c : caller_cases()) {
        bool after_the_end = false;
        for (const Segment& s : c.caller)
            after_the_end = after_the_end || s.after_the_wait;
        if (!c.console.empty() || c.ending == Ending::nobody_calls || after_the_end || flood_cases.count(c.name) ||
            key_form_cases.count(c.name))
            continue;
        SCOPED_TRACE(c.name);
        std::string keys;
        for (const Segment& s : c.caller)
            if (!s.protocol)
                keys += s.bytes;
        BinaryRun native = run_binary(directories[c.name], c.name, keys);
        const CallResult& r = results[c.name];
        const std::string closing = c.ending == Ending::caller_hangs_up ? "" : FRAME_CLOSE;
        EXPECT_EQ(lightbar::visible(r.received), lightbar::visible(FRAME_OPEN + native.screen + closing));
        // A caller who leaves or sends no more: a hang-up on both.
        if (c.ending == Ending::caller_hangs_up || c.ending == Ending::idle) {
            EXPECT_EQ(native.status, 3);
            continue;
        }
        std::string handed;
        for (uint16_t k : r.native.keys)
            handed += static_cast<char>(k & 0xFF);
        EXPECT_EQ(lightbar::visible(native.stdout_bytes), lightbar::visible(handed));
    }
}

TEST_F(Caller, LbhostReportsTheHandBackOrTheHangUp)
{
    const std::map<std::string, std::string> hang_ups = {
        {"HANGUP", "lbhost: hang-up: the caller on COM1 hung up\r\n"},
        {"MODEMHUP", "lbhost: hang-up: the caller on COM1 hung up\r\n"},
        {"IDLE", "lbhost: hang-up: no key for 2 seconds\r\n"},
        {"MODEMIDL", "lbhost: hang-up: no key for 3 seconds\r\n"},
        {"NOBODY", "lbhost: hang-up: nobody called within 2 seconds\r\n"},
        {"WAITKEY", "lbhost: hang-up: nobody called within 3 seconds\r\n"},
        {"WAITESC", "lbhost: the wait for a caller on COM1 was cancelled at the console\r\n"},
        {"WAITCTLC", "lbhost: the wait for a caller on COM1 was cancelled at the console\r\n"},
        {"WAITBRK", "lbhost: the wait for a caller on COM1 was cancelled at the console\r\n"},
        {"WAITATBR", "lbhost: the wait for a caller on COM1 was cancelled at the console\r\n"},
    };
    for (const CallerCase& c : caller_cases()) {
        if (c.on_screen || flood_cases.count(c.name))
            continue;
        SCOPED_TRACE(c.name);
        const CallResult& r = results[c.name];
        if (c.ending == Ending::handed_back) {
            EXPECT_NE(r.native.end, lightbar::RunEnd::hung_up);
            EXPECT_EQ(r.errorlevel, 0);
            EXPECT_EQ(r.output, waiting(c) + "keystrokes:" + hex_words(r.native.keys) + "\r\n");
        } else {
            EXPECT_EQ(r.native.end, lightbar::RunEnd::hung_up);
            EXPECT_EQ(r.errorlevel, 3);
            EXPECT_EQ(r.output, waiting(c) + hang_ups.at(c.name));
        }
    }
}

// The line's rate as /B sets it: the first paint takes at least its bytes'
// time at that rate (DOSBox sends them at the rate the divisor gives).
TEST_F(Caller, ASlowerLineTakesItsRate)
{
    const std::map<std::string, int> rate_cases = {{"RATE2400", 2400}, {"RATE9600", 9600}};
    for (const auto& [name, rate] : rate_cases) {
        SCOPED_TRACE(name);
        const CallResult& r = results[name];
        ASSERT_TRUE(r.prefix_arrived);
        const double least = r.prefix_bytes * 10.0 / rate * 0.9;
        EXPECT_GE(r.prefix_seconds, least);
    }
}

TEST_F(Caller, TheUartIsPutBackAsItWasFound)
{
    // During the call the line was 8 data bits, no parity, one stop bit
    // (LCR 03h), with the FIFOs on: DOSBox's UART has them.  A short call
    // may end before a timer tick samples it ("-- --").
    for (const auto& [name, probe] : uart_probed) {
        SCOPED_TRACE(name);
        const std::string& uart = results[name].uart;
        // FOSSIL.COM, loaded before any preset, locked the rate at 115200.
        const std::string registers =
            through_fossil && !probe.preset ? probe.registers.substr(0, 9) + "01" + probe.registers.substr(11)
                                            : probe.registers;
        // (a structured binding is captured by name only from C++20 on)
        auto line = [&, &probe = probe](const std::string& during) {
            return "uart: " + registers + " during " + during + " " + probe.carrier + "\r\n";
        };
        if (through_fossil && probe.preset)
            // The driver keeps OUT2 as found, which the sampler waits to
            // see dropped: only the registers after count.
            EXPECT_EQ(uart, line("-- --"));
        else if (through_fossil)
            // It raises DTR and RTS and leaves the FIFOs off.
            EXPECT_TRUE(uart == line("03 00") || uart == line("-- --")) << uart;
        else if (probe.sampled)
            EXPECT_EQ(uart, line("03 C0"));
        else
            EXPECT_TRUE(uart == line("03 C0") || uart == line("-- --")) << uart;
    }
}

// Three calls in one DOSBox session, each caller pressing Down and hanging
// up.  DOSBox's nullmodem raises data set ready for its first client only:
// the first caller is seen to leave, at once; for the later ones the line
// shows nothing, and LBHOST says so and ends the call by its idle limit
// (here /T:2) rather than running the menu for nobody.
TEST_F(Caller, EveryCallerInOneSessionIsSeenToLeave)
{
    const ScratchDir scratch_dir("lbhost-calls");
    ASSERT_FALSE(scratch_dir.path().empty());
    const fs::path dir = scratch_dir.path();
    write_file(dir / "BASE.CFG", two_menus);
    fs::copy_file(LBHOST_COM, dir / "LBHOST.COM");
    fs::copy_file(LIGHTBAR_IMAGE, dir / "LIGHTBAR.EXE");
    fs::copy_file(FOSSIL_COM, dir / "FOSSIL.COM");
    const std::vector<std::string> calls = {"CALL1", "CALL2", "CALL3"};
    std::string batch = through_fossil ? "@ECHO OFF\nFOSSIL\n" : "@ECHO OFF\n";
    for (const std::string& name : calls)
        batch += std::string("LBHOST ") + (through_fossil ? "/F:1" : "/C:1") + " /T:2 /S:" + name + ".SCR LIGHTBAR.EXE BASE.CFG > " + name + ".OUT\n" +
                 record_errorlevel(name);
    write_file(dir / "RUN.BAT", dos_lines(batch));
    const std::string paint = run_native(dir / "BASE.CFG", {}).screen;
    const std::string moved = run_native(dir / "BASE.CFG", lightbar::typed(DOWN)).screen;

    ReservedPort port;
    DosBoxSession dosbox(dir, port.port());
    std::vector<double> seconds_to_end;
    for (const std::string& name : calls) {
        SCOPED_TRACE(name);
        TelnetCaller caller;
        ASSERT_TRUE(caller.call(port.port(), Milliseconds(30000), [&] { return dosbox.batch_done(); }));
        caller.send("\r");  // the call's first key
        ASSERT_TRUE(caller.receive_until(FRAME_OPEN.size() + paint.size(), Milliseconds(30000)))
            << lightbar::visible(caller.received());
        caller.send(DOWN);
        caller.receive_until(FRAME_OPEN.size() + moved.size(), Milliseconds(30000));
        EXPECT_EQ(lightbar::visible(caller.received()), lightbar::visible(FRAME_OPEN + moved));
        caller.hang_up();
        // The run's end is its errorlevel on record.
        const auto left = Clock::now();
        while (!fs::exists(dir / (name + ".LEV")) && Clock::now() - left < Milliseconds(30000) && !dosbox.batch_done())
            std::this_thread::sleep_for(Milliseconds(20));
        seconds_to_end.push_back(std::chrono::duration<double>(Clock::now() - left).count());
    }
    EXPECT_EQ(dosbox.finish(), 0);
    const std::string waiting = "lbhost: waiting for a caller on COM1\r\n";
    const std::string unseen = "lbhost: COM1 shows no sign of the call: it ends after 2 seconds without a key\r\n"
                               "lbhost: hang-up: no key for 2 seconds\r\n";
    const std::vector<std::string> expected = {waiting + "lbhost: hang-up: the caller on COM1 hung up\r\n",
                                               waiting + unseen, waiting + unseen};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i]);
        EXPECT_EQ(read_file(dir / (calls[i] + ".OUT")), expected[i]);
        EXPECT_EQ(recorded_errorlevel(dir, calls[i]), 3);
        EXPECT_EQ(lightbar::visible(read_file(dir / (calls[i] + ".SCR"))), lightbar::visible(moved));
    }
    EXPECT_LT(seconds_to_end[0], 1.0) << "the first hang-up is seen at once";
}

// A flood never makes a key that was not sent whole: the burst is dropped
// (and counted in the end line) or taken whole.  The arrows' burst ends
// with an item's hotkey chosen by its Enter, or with no key at all; after
// the Downs and a pause, Right, Right, Down and Enter choose item 2.
TEST_F(Caller, AFloodGivesNoKeyThatWasNotSentWhole)
{
    const std::string waiting_line = "lbhost: waiting for a caller on COM1\r\n";
    auto end_line = [](const std::string& output, const std::string& start) {
        // START, then nothing, or "; N bytes from the caller dropped", then CR LF.
        if (output.compare(0, start.size(), start) != 0 || output.size() < start.size() + 2 ||
            output.compare(output.size() - 2, 2, "\r\n") != 0)
            return false;
        const std::string rest = output.substr(start.size(), output.size() - start.size() - 2);
        const std::string prefix = "; ", suffix = " bytes from the caller dropped";
        if (rest.empty())
            return true;
        return rest.size() > prefix.size() + suffix.size() && rest.compare(0, 2, prefix) == 0 &&
               rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               rest.find_first_not_of("0123456789", 2) == rest.size() - suffix.size();
    };
    {
        SCOPED_TRACE("FLOODESC");
        const CallResult& r = results["FLOODESC"];
        const bool chose = end_line(r.output, waiting_line + "keystrokes: 006F") ||
                           end_line(r.output, waiting_line + "keystrokes: 0047") ||
                           end_line(r.output, waiting_line + "keystrokes: 0071");
        const bool no_key = end_line(r.output, waiting_line + "lbhost: hang-up: no key for 3 seconds");
        EXPECT_TRUE(chose || no_key) << r.output;
        EXPECT_EQ(r.errorlevel, chose ? 0 : 3);
    }
    {
        SCOPED_TRACE("FLOODTWO");
        const CallResult& r = results["FLOODTWO"];
        EXPECT_TRUE(end_line(r.output, waiting_line + "keystrokes: 0047")) << r.output;
        EXPECT_EQ(r.errorlevel, 0);
    }
}

TEST_F(Caller, HandBacksAreTheExpectedKeys)
{
    // Independent of both hosts: what each mix of keys chooses (a move to
    // another menu lands on its item 1).
    const std::map<std::string, std::vector<uint16_t>> chosen = {
        {"DOWNENT", {'G'}}, {"WAKECRLF", {'o'}}, {"WAKENUL", {'G'}}, {"WAKEDOWN", {'o'}}, {"CONDOWN", {'G'}},   {"CONMIX", {'u'}}, {"CONCALL", {'u'}},
        {"CONTYPE", {'z'}}, {"CONKEYS", {'r'}},   {"LONEESC", {0x1B}}, {"SPLIT", {'G'}},
        {"ESCLATE", {0x1B}}, {"TYPICAL", {'G'}}, {"MODEM", {'G'}}, {"SECOND", {'G'}}, {"GRID", {'b'}},
        {"NAWS", {'G'}}, {"IACOUT", {'G'}}, {"LONGSB", {'G'}}, {"IACKEY", {'G'}}, {"SPLIT60", {'G'}},
        {"EVEN20", {'G'}}, {"NAWSGAP", {'G'}}, {"SS3DOWN", {'G'}}, {"CTRLDOWN", {'G'}}, {"DELETE", {'G'}}, {"F1KEY", {'G'}},
        {"PGDN", {'u'}}, {"MODEMUP", {'G'}}, {"BROKEN", {'o'}},
    };
    for (const auto& [name, keys] : chosen) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hex_words(results[name].native.keys), hex_words(keys));
    }
}

TEST_F(Caller, TheSysopSeesTheMenuOnTheLocalScreen)
{
    for (const CallerCase& c : caller_cases()) {
        if (!c.on_screen)
            continue;
        SCOPED_TRACE(c.name);
        const CallResult& r = results[c.name];
        EXPECT_EQ(r.errorlevel, 0);
        ASSERT_EQ(r.screen.size(), 4000u);
        // LBHOST's own lines and the menu, as a terminal shows them.
        lightbar::screenmodel::ScreenModel model;
        model.feed(waiting(c) + r.native.screen + "\x1b[0m\r\nkeystrokes:" + hex_words(r.native.keys) + "\r\n");
        for (int row = 1; row <= 25; ++row) {
            std::string expected_text, dos_text, expected_colours, dos_colours;
            for (int column = 1; column <= 80; ++column) {
                const auto& cell = model.cell(column, row);
                size_t at = static_cast<size_t>(((row - 1) * 80 + (column - 1)) * 2);
                expected_text += static_cast<char>(cell.character);
                dos_text += r.screen[at];
                char attribute[8];
                std::snprintf(attribute, sizeof attribute, "%02X ", cell.background << 4 | cell.foreground);
                expected_colours += attribute;
                std::snprintf(attribute, sizeof attribute, "%02X ", static_cast<uint8_t>(r.screen[at + 1]));
                dos_colours += attribute;
            }
            EXPECT_EQ(dos_text, expected_text) << "row " << row;
            EXPECT_EQ(dos_colours, expected_colours) << "row " << row;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        through_fossil = through_fossil || std::string(argv[i]) == "--fossil";
    auto start = Clock::now();
    if (!run_calls()) {
        scratch.clear();
        return dosbox_unavailable(why_not);
    }
    std::cout << caller_cases().size() << " DOSBox calls side by side in "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    int failed = RUN_ALL_TESTS();
    scratch.clear();
    return failed;
}
