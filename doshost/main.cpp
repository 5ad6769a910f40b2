// LBHOST: a DOS host for lightbar plug-in images.
//
//   LBHOST [/S:FILE] [/K:FILE] IMAGE CONFIG
//
// Loads IMAGE with DOS's own loader, checks that it is a plug-in of kit
// 2.01, gives it this host's services, runs it once with CONFIG as its
// configuration file and then reports the keystrokes it left in the BIOS
// keyboard buffer.

#include "doshost/dos.h"
#include "doshost/host.h"

namespace doshost {
namespace {

// Offsets in the plug-in's 24-byte header.
constexpr uint16_t HEADER_CLEANUP = 0x00;
constexpr uint16_t HEADER_STARTUP = 0x04;
constexpr uint16_t HEADER_SIGNATURE = 0x08;
constexpr uint16_t HEADER_ENTRY = 0x0A;
constexpr uint16_t HEADER_SERVICES = 0x0E;
constexpr uint16_t HEADER_VERSION = 0x16;
constexpr uint16_t HEADER_SIZE = 24;

constexpr uint16_t SIGNATURE = 'Q' | 'M' << 8;
constexpr uint16_t KIT_VERSION = 201;
constexpr uint16_t MZ = 'M' | 'Z' << 8;

struct MzHeader {
    uint16_t magic;
    uint16_t last_page_bytes;  // bytes used in the last 512-byte page, 0: all
    uint16_t pages;
    uint16_t relocations;
    uint16_t header_paragraphs;
    uint16_t min_extra;        // paragraphs needed behind the load image
    uint16_t max_extra;
    uint16_t ss, sp, checksum, ip, cs, relocation_table, overlay;
};
static_assert(sizeof(MzHeader) == 28, "MZ header layout");

struct Options {
    const char* screen;  // /S:FILE, or null
    const char* keys;    // /K:FILE, or null
    const char* image;
    const char* config;
};

char tail_copy[128];
char read_chunk[1024];

const char* const USAGE = "usage: LBHOST [/S:FILE] [/K:FILE] IMAGE CONFIG";

// --- messages -----------------------------------------------------------------

void say_to(int16_t handle, const char* text)
{
    uint16_t length = 0;
    while (text[length])
        ++length;
    dos_write(handle, text, length);
}

const char* dos_error_text(int16_t code)
{
    switch (code < 0 ? -code : code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 8: return "not enough memory";
    case 11: return "invalid format";
    default: return "DOS error";
    }
}

// One line: "lbhost: WHAT NAME: REASON", then the program ends.
[[noreturn]] void fail(uint8_t errorlevel, const char* what, const char* name, const char* reason)
{
    say("lbhost: ");
    say(what);
    if (name) {
        say(" ");
        say(name);
    }
    if (reason) {
        say(": ");
        say(reason);
    }
    say("\r\n");
    finish(errorlevel);
}

// --- command line -------------------------------------------------------------

// "lbhost: WHAT [WORD]; usage: ...", errorlevel 1.
[[noreturn]] void usage_error(const char* what, const char* word)
{
    say("lbhost: ");
    say(what);
    if (word) {
        say(" ");
        say(word);
    }
    say("; ");
    say(USAGE);
    say("\r\n");
    finish(EXIT_USAGE);
}

bool option_value(char* word, char letter, const char** value)
{
    char l = word[1] >= 'a' && word[1] <= 'z' ? static_cast<char>(word[1] - 'a' + 'A') : word[1];
    if ((word[0] != '/' && word[0] != '-') || l != letter || word[2] != ':' || word[3] == '\0')
        return false;
    *value = word + 3;
    return true;
}

Options parse_command_line()
{
    const char* tail = command_tail();
    uint16_t n = 0;
    while (tail[n] && n + 1u < sizeof tail_copy) {
        tail_copy[n] = tail[n];
        ++n;
    }
    tail_copy[n] = '\0';

    Options options = {};
    const char* plain[3] = {};
    int plain_count = 0;
    char* p = tail_copy;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            *p++ = '\0';
        if (*p == '\0')
            break;
        char* word = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (*p)
            *p++ = '\0';
        if (word[0] == '/' && word[1] == '?' && word[2] == '\0') {
            say(USAGE);
            say("\r\n  /S:FILE  the menu's terminal output to FILE instead of the screen\r\n"
                "  /K:FILE  keys from FILE instead of the keyboard (one byte per poll)\r\n");
            finish(EXIT_HANDED_BACK);
        }
        if (option_value(word, 'S', &options.screen) || option_value(word, 'K', &options.keys))
            continue;
        if (word[0] == '/')
            usage_error("unknown option", word);
        if (plain_count == 2)
            usage_error("one argument too many:", word);
        plain[plain_count++] = word;
    }
    if (plain_count < 2)
        usage_error(plain_count ? "no configuration file given" : "no plug-in image given", nullptr);
    options.image = plain[0];
    options.config = plain[1];
    return options;
}

// --- the plug-in image ----------------------------------------------------------

struct Image {
    uint16_t segment;
    uint32_t load_size;
    uint32_t memory;  // bytes reserved: the load image and the minimum extra memory
};

[[noreturn]] void not_a_plugin(const char* image, const char* why)
{
    fail(EXIT_NOT_PLUGIN, "not a plug-in image of kit 2.01:", image, why);
}

// Reads the MZ header and the plug-in header from the file and refuses
// anything that is not this kit's before a byte of it is loaded.
Image check_image_file(const char* path)
{
    int16_t handle = dos_open(path);
    if (handle < 0)
        fail(EXIT_FILE, "cannot open plug-in image", path, dos_error_text(handle));
    MzHeader mz = {};
    uint8_t header[HEADER_SIZE] = {};
    int32_t got = dos_read(handle, &mz, sizeof mz);
    if (got != sizeof mz || mz.magic != MZ) {
        dos_close(handle);
        not_a_plugin(path, "no MZ header");
    }
    uint32_t file_size = static_cast<uint32_t>(mz.pages) * 512;
    if (mz.last_page_bytes != 0)
        file_size -= 512 - mz.last_page_bytes;
    uint32_t header_bytes = static_cast<uint32_t>(mz.header_paragraphs) * 16;
    if (mz.pages == 0 || mz.last_page_bytes >= 512 || file_size < header_bytes + HEADER_SIZE) {
        dos_close(handle);
        not_a_plugin(path, "too small to hold a plug-in header");
    }
    // DOS's loader would load a shorter file without a word: refuse it here.
    int32_t actual_size = dos_file_size(handle);
    bool read = actual_size >= 0 && static_cast<uint32_t>(actual_size) >= file_size &&
                dos_seek(handle, header_bytes) && dos_read(handle, header, sizeof header) == sizeof header;
    dos_close(handle);
    if (!read)
        not_a_plugin(path, "the file is shorter than its MZ header says");
    uint16_t signature = static_cast<uint16_t>(header[HEADER_SIGNATURE] | header[HEADER_SIGNATURE + 1] << 8);
    uint16_t version = static_cast<uint16_t>(header[HEADER_VERSION] | header[HEADER_VERSION + 1] << 8);
    if (signature != SIGNATURE)
        not_a_plugin(path, "signature is not \"QM\"");
    if (version != KIT_VERSION)
        not_a_plugin(path, "kit version is not 201");

    Image image = {};
    image.load_size = file_size - header_bytes;
    image.memory = ((image.load_size + 15) / 16 + mz.min_extra) * 16;
    return image;
}

// Loads the checked file with DOS's loader (overlay: DOS applies the
// relocations for the segment we give) into memory of our own, and clears
// what DOS leaves as it was: everything behind the load image up to the
// minimum extra memory, where the plug-in's uninitialised data lives.
void load_image(const char* path, Image& image)
{
    uint32_t paragraphs = image.memory / 16;
    uint16_t largest = 0;
    if (paragraphs > 0xFFFF)
        fail(EXIT_LOAD, "not enough memory for", path, "it asks for more than a megabyte");
    image.segment = dos_allocate(static_cast<uint16_t>(paragraphs), &largest);
    if (image.segment == 0) {
        say("lbhost: not enough memory for ");
        say(path);
        say(": it needs ");
        say_decimal(static_cast<int32_t>(image.memory));
        say(" bytes, ");
        say_decimal(static_cast<int32_t>(largest) * 16);
        say(" are free\r\n");
        finish(EXIT_LOAD);
    }
    uint16_t error = dos_load_overlay(path, image.segment);
    if (error != 0)
        fail(EXIT_LOAD, "DOS could not load", path, dos_error_text(static_cast<int16_t>(error)));
    for (uint32_t at = image.load_size; at < image.memory; ++at)
        far_write8(far_pointer_at(static_cast<uint16_t>(image.segment + (at >> 4)), at & 15), 0);

    // What DOS loaded must be what was checked.
    if (far_read16(far_pointer_at(image.segment, HEADER_SIGNATURE)) != SIGNATURE ||
        far_read16(far_pointer_at(image.segment, HEADER_VERSION)) != KIT_VERSION)
        fail(EXIT_LOAD, "DOS loaded something else than the plug-in header of", path, nullptr);
}

uint32_t header_routine(const Image& image, uint16_t offset)
{
    return far_read16(far_pointer_at(image.segment, offset)) |
           static_cast<uint32_t>(far_read16(far_pointer_at(image.segment, offset + 2))) << 16;
}

uint16_t near_offset(void (*entry)()) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)); }

// Our data segment into `signature`, our services into their slots.
void prepare_image(const Image& image)
{
    far_write16(far_pointer_at(image.segment, HEADER_SIGNATURE), own_segment());
    uint32_t table = header_routine(image, HEADER_SERVICES);
    FarPointer services{static_cast<uint16_t>(table & 0xFFFF), static_cast<uint16_t>(table >> 16)};
    struct Slot {
        uint8_t number;
        void (*entry)();
    };
    const Slot slots[] = {
        {27, service_print_entry},         {31, service_format_entry},
        {73, service_parse_int_entry},     {146, service_install_hook_entry},
        {179, service_poll_key_entry},     {193, service_read_config_entry},
    };
    for (const Slot& slot : slots) {
        FarPointer at = far_add(services, static_cast<uint16_t>(4 * slot.number));
        far_write16(at, near_offset(slot.entry));
        far_write16(far_add(at, 2), own_segment());
    }
}

// --- the run ----------------------------------------------------------------------

int16_t open_or_fail(const char* path, bool create, const char* what)
{
    int16_t handle = create ? dos_create(path) : dos_open(path);
    if (handle < 0)
        fail(EXIT_FILE, what, path, dos_error_text(handle));
    return handle;
}

void drain_bios_keyboard()
{
    for (int i = 0; i < 64 && bios_peek_key() >= 0; ++i)
        bios_take_key();
}

// The console in raw mode while the menu draws on it: DOS then passes
// every byte unchanged and does not look for Ctrl+S, Ctrl+C or Ctrl+P in
// the keyboard while it writes.
void console_raw()
{
    int32_t info = dos_device_info(1);
    if (info < 0 || !(info & 0x80))
        return;  // a file, not a device
    session.console_info = static_cast<uint16_t>(info);
    session.console_raw_set = true;
    dos_set_device_info(1, static_cast<uint16_t>(info | 0x20));
}

// After the run: the keystrokes that the plug-in placed, as
// "keystrokes: 000D 000D" (scan code x 256 + character, in hex).
void report_keystrokes()
{
    say("keystrokes:");
    int count = 0;
    for (; count < 32 && bios_peek_key() >= 0; ++count) {
        say(" ");
        say_hex4(bios_take_key());
    }
    if (count == 0)
        say(" none");
    say("\r\n");
}

int run(const Options& options)
{
    const char* reason = nullptr;
    if (!load_config(options.config, &reason))
        fail(EXIT_FILE, "cannot read configuration", options.config, reason);
    uint16_t n = 0;
    for (; options.config[n] && n + 1u < sizeof session.config_name; ++n)
        session.config_name[n] = options.config[n];
    session.config_name[n] = '\0';
    session.config_readable = true;

    Image image = check_image_file(options.image);
    load_image(options.image, image);
    prepare_image(image);
    // Files are opened once nothing else can refuse the run: a refused run
    // leaves no screen file behind.
    if (options.keys)
        session.script.handle = open_or_fail(options.keys, false, "cannot open key script");
    session.screen.handle = options.screen ? open_or_fail(options.screen, true, "cannot create") : 1;

    if (options.keys)
        drain_bios_keyboard();  // the buffer then holds only what the plug-in places
    dos_ignore_ctrl_c();
    if (!options.screen)
        console_raw();

    // argv: the image's name, then the configuration's; then a null.
    static uint16_t argv[6];
    argv[0] = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(options.image));
    argv[1] = own_segment();
    argv[2] = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(options.config));
    argv[3] = own_segment();
    const uint16_t entry_arguments[3] = {2, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argv)),
                                         own_segment()};

    far_call(header_routine(image, HEADER_STARTUP), 0, nullptr, 0);
    uint16_t result = far_call(header_routine(image, HEADER_ENTRY), 0, entry_arguments, 3);
    far_call(header_routine(image, HEADER_CLEANUP), 0, nullptr, 0);

    session.screen.flush();
    if (session.console_raw_set)
        say("\x1b[0m\r\n");  // the menu leaves black on black behind
    report_keystrokes();
    if (result != 0) {
        say("lbhost: the plug-in's entry returned ");
        say_decimal(static_cast<int16_t>(result));
        say(" instead of 0\r\n");
        finish(EXIT_LOAD);
    }
    if (session.screen.failed)
        fail(EXIT_FILE, "could not write all terminal output to", options.screen, nullptr);
    return EXIT_HANDED_BACK;
}

}  // namespace

// --- shared pieces ------------------------------------------------------------------

void Output::write(const char* text)
{
    while (*text)
        put(*text++);
}

void Output::flush()
{
    if (used == 0 || handle == 0)
        return;
    int32_t written = dos_write(handle, buffer, used);
    if (written != used)
        failed = true;
    used = 0;
}

void say(const char* text)
{
    if (session.screen.handle == 1)
        session.screen.flush();  // keep the order of what reaches standard output
    say_to(1, text);
}

void say_decimal(int32_t value)
{
    char digits[12];
    int count = 0;
    bool negative = value < 0;
    uint32_t v = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char text[14];
    int at = 0;
    if (negative)
        text[at++] = '-';
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = '\0';
    say(text);
}

void say_hex4(uint16_t value)
{
    char text[5];
    for (int i = 0; i < 4; ++i)
        text[i] = "0123456789ABCDEF"[(value >> (12 - 4 * i)) & 15];
    text[4] = '\0';
    say(text);
}

bool load_config(const char* path, const char** reason)
{
    session.config.begin();
    int16_t handle = dos_open(path);
    if (handle < 0) {
        *reason = dos_error_text(handle);
        return false;
    }
    int32_t got;
    while ((got = dos_read(handle, read_chunk, sizeof read_chunk)) > 0)
        session.config.feed(read_chunk, static_cast<size_t>(got));
    dos_close(handle);
    session.config.end();
    if (got < 0) {
        *reason = dos_error_text(static_cast<int16_t>(got));
        return false;
    }
    if (!session.config.complete()) {
        *reason = "its names and values do not fit into the host's 32 KiB";
        return false;
    }
    return true;
}

void finish(uint8_t errorlevel)
{
    session.screen.flush();
    if (session.screen.handle > 4)
        dos_close(session.screen.handle);
    if (session.script.handle > 0)
        dos_close(session.script.handle);
    if (session.console_raw_set) {
        dos_set_device_info(1, session.console_info);
        session.console_raw_set = false;
    }
    dos_exit(errorlevel);
}

}  // namespace doshost

extern "C" char stack_top[];

extern "C" int host_main()
{
    using namespace doshost;
    // Keep only this program's own memory (code, data and stack end at
    // stack_top), so that DOS can give the rest to the plug-in.
    dos_resize_own(static_cast<uint16_t>((reinterpret_cast<uintptr_t>(stack_top) + 15) / 16));
    Options options = parse_command_line();
    return run(options);
}
