// One run of the plug-in: the configuration read, the image loaded and
// prepared, the entry called, the keystrokes reported; and the pieces every
// part of LBHOST shares: its messages and its way out.

#include "doshost/command_line.h"
#include "doshost/dos.h"
#include "doshost/host.h"
#include "doshost/plugin_image.h"

extern "C" char stack_top[];

namespace doshost {
namespace {

// The configuration is read in blocks of this size; LBHOST has one 64K
// segment for everything, so its buffers are small.
char read_chunk[256];

// The end of this program's one segment.
constexpr uint32_t SEGMENT_END = 0x10000;

void say_to(int16_t handle, const char* text)
{
    uint16_t length = 0;
    while (text[length])
        ++length;
    dos_write(handle, text, length);
}

const char* const A_DEVICE = "it is a device, not a file";

int16_t open_or_fail(const char* path, bool create, const char* what)
{
    int16_t handle = create ? dos_create(path) : dos_open(path);
    if (handle < 0)
        fail(EXIT_FILE, what, path, dos_error_text(handle));
    if (!create && dos_is_device(handle)) {
        dos_close(handle);
        fail(EXIT_FILE, what, path, A_DEVICE);
    }
    return handle;
}

// The /S file must be none of the inputs, by DOS's name for each: two
// spellings of one file (a path, another case, a name cut to 8.3) are one.
void refuse_output_onto_input(const Options& options)
{
    char output[TRUE_NAME_BYTES], input[TRUE_NAME_BYTES];  // on the stack: used once, before the run
    if (!options.screen || !dos_true_name(options.screen, output))
        return;
    struct Input {
        const char* path;
        const char* what;
    };
    const Input inputs[] = {
        {options.config, "it is the configuration"},
        {options.image, "it is the plug-in image"},
        {options.keys, "it is the key script"},
    };
    for (const Input& in : inputs) {
        if (!in.path || !dos_true_name(in.path, input))
            continue;
        uint16_t i = 0;
        while (output[i] && output[i] == input[i])
            ++i;
        if (output[i] == input[i])
            fail(EXIT_FILE, "will not write the screen to", options.screen, in.what);
    }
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
// "; N bytes from the caller dropped" when floods dropped any.
void say_dropped()
{
    uint32_t dropped = session.caller.line.dropped();
    if (dropped == 0)
        return;
    say("; ");
    say_decimal(static_cast<int32_t>(dropped));
    say(dropped == 1 ? " byte from the caller dropped" : " bytes from the caller dropped");
}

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
    say_dropped();
    say("\r\n");
}

}  // namespace

void run(const Options& options)
{
    refuse_output_onto_input(options);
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
    if (options.port)
        open_caller_line(options.port, options.rate, options.telnet, options.fossil);
    if (options.keys)
        session.script.handle = open_or_fail(options.keys, false, "cannot open key script");
    session.screen.handle = options.screen ? open_or_fail(options.screen, true, "cannot create") : 1;

    if (options.keys)
        drain_bios_keyboard();  // the buffer then holds only what the plug-in places
    dos_ignore_ctrl_c();
    if (!options.screen)
        console_raw();
    int32_t idle_seconds = options.idle_seconds;
    // A line that raised neither carrier detect nor data set ready for the
    // call (DOSBox's nullmodem for every client after its first) will not
    // show the caller leave: an idle limit ends such a call instead of a
    // menu that runs for nobody.
    if (options.port && !wait_for_caller(options.wait_seconds, options.modem)) {
        if (idle_seconds == NO_SECONDS)
            idle_seconds = UNSEEN_HANG_UP_IDLE_SECONDS;
        say("lbhost: ");
        say(com_name(options.port));
        say(" shows no sign of the call: it ends after ");
        say_decimal(idle_seconds);
        say(idle_seconds == 1 ? " second without a key\r\n" : " seconds without a key\r\n");
    }
    start_idle_clock(idle_seconds);
    open_caller_screen();

    // argv: the image's name, then the configuration's; then a null.
    static uint16_t argv[6];
    argv[0] = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(options.image));
    argv[1] = own_segment();
    argv[2] = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(options.config));
    argv[3] = own_segment();
    const uint16_t entry_arguments[3] = {2, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argv)),
                                         own_segment()};

    far_call(header_routine(image, image_contract::HEADER_STARTUP_ROUTINE), 0, nullptr, 0);
    uint16_t result = far_call(header_routine(image, image_contract::HEADER_ENTRY_ROUTINE), 0, entry_arguments, 3);
    far_call(header_routine(image, image_contract::HEADER_CLEANUP_ROUTINE), 0, nullptr, 0);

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
    finish(EXIT_HANDED_BACK);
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

void Output::write(const char* text)
{
    while (*text)
        put(*text++);
}

void Output::flush()
{
    if (used == 0 || handle == 0)
        return;
    send_to_caller(buffer, used);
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

// The configuration's pool and line buffer lie behind this program's stack
// in memory taken from DOS for the file's measure: the block grows for
// them before the file is read, and shrinks to the pool's bytes after, so
// that what the file does not need goes to the plug-in.
bool load_config(const char* path, const char** reason)
{
    int16_t handle = dos_open(path);
    if (handle < 0) {
        *reason = dos_error_text(handle);
        return false;
    }
    if (dos_is_device(handle)) {
        dos_close(handle);
        *reason = A_DEVICE;
        return false;
    }
    // First the file's measure: its bytes, lines and longest line.
    uint32_t bytes = 0, lines = 0, line = 0, longest = 0;
    int32_t got;
    while ((got = dos_read(handle, read_chunk, sizeof read_chunk)) > 0) {
        bytes += static_cast<uint32_t>(got);
        for (int32_t i = 0; i < got; ++i) {
            if (read_chunk[i] == '\n') {
                lines++;
                line = 0;
            } else if (++line > longest) {
                longest = line;
            }
        }
    }
    // The pool and the line share what the segment has behind the stack:
    // a full pool with a line of 1 KiB always fits (the link checks it);
    // with a longer line the pool gives way.
    const uintptr_t start = reinterpret_cast<uintptr_t>(stack_top);
    const size_t line_bytes = ConfigStore::line_for(longest);
    size_t pool_bytes = ConfigStore::pool_for(bytes, lines);
    if (pool_bytes > SEGMENT_END - start - line_bytes)
        pool_bytes = SEGMENT_END - start - line_bytes;
    char* const pool = stack_top;
    if (got >= 0 && !dos_seek(handle, 0)) {
        dos_close(handle);
        *reason = "DOS cannot read it again from its start";
        return false;
    }
    if (got >= 0 && !dos_resize_own(static_cast<uint16_t>((start + pool_bytes + line_bytes + 15) / 16))) {
        dos_close(handle);
        fail(EXIT_LOAD, "not enough memory for", path, "its names and values need more than DOS has free");
    }
    session.config.begin(pool, pool_bytes, pool + pool_bytes, line_bytes);
    while (got >= 0 && (got = dos_read(handle, read_chunk, sizeof read_chunk)) > 0)
        session.config.feed(read_chunk, static_cast<size_t>(got));
    dos_close(handle);
    session.config.end();
    dos_resize_own(static_cast<uint16_t>((start + session.config.pool_used() + 15) / 16));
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

void hang_up(const char* why, int32_t number, const char* after)
{
    say("lbhost: hang-up: ");
    say(why);
    if (number >= 0)
        say_decimal(number);
    hang_up_after(after);
}

void hang_up_after(const char* after)
{
    if (after)
        say(after);
    say_dropped();
    say("\r\n");
    finish(EXIT_HANG_UP);
}

void finish(uint8_t errorlevel)
{
    session.screen.flush();
    close_caller_screen();
    drain_caller();
    end_call(errorlevel == EXIT_HANDED_BACK);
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
