// The DOS host's state and the pieces its parts share.
#pragma once

#include <stdint.h>

#include "doshost/config_store.h"
#include "doshost/far_memory.h"
#include "doshost/serial_line.h"

namespace doshost {

// Errorlevels of LBHOST.
enum Errorlevel : uint8_t {
    EXIT_HANDED_BACK = 0,  // the plug-in ran and returned
    EXIT_USAGE = 1,        // bad command line
    EXIT_FILE = 2,         // a file named on the command line cannot be read or written
    EXIT_HANG_UP = 3,      // hang-up: the key script ended, nobody called, the caller left, or no key came
    EXIT_NOT_PLUGIN = 4,   // the image is not a plug-in of this kit
    EXIT_LOAD = 5,         // not enough memory, or DOS could not load the image
    EXIT_CPU = 6,          // the processor is older than a 386 (start.asm says so before any C++ runs)
    EXIT_NO_FOSSIL = 7,    // /F: no FOSSIL driver is loaded for the port
};

// Bytes on their way to a DOS handle, written in blocks; with a caller on
// a serial line each block goes to the caller first.
struct Output {
    int16_t handle;
    bool failed;
    uint16_t used;
    char buffer[256];

    void put(char c)
    {
        buffer[used++] = c;
        if (used == sizeof buffer)
            flush();
    }
    void write(const char* text);
    void flush();
};

// Scripted key input: one byte per poll.  A zero byte is an empty poll;
// E0h followed by a scan code delivers scan code x 256 to the console
// handler during that poll (which then answers 0; E0h 00h is just an empty
// poll); E0h E0h, and a lone E0h at the end, is the character E0h.  After
// the script, IDLE_POLLS empty polls, then hang-up.
struct KeyScript {
    static constexpr int32_t IDLE_POLLS = 2000;
    int16_t handle;  // 0: no script, keys come from the BIOS keyboard
    bool ended;
    uint16_t length, next;
    int32_t idle;
    uint8_t buffer[256];  // LBHOST has one 64K segment for everything: small buffers

    int16_t next_byte();  // -1 at the end
};

struct ConsoleHook {
    bool installed;
    FarPointer handler;
    uint16_t data_segment;
};

// The caller on a serial line, and the limits of the wait for a key.
struct Caller {
    SerialLine line;
    bool carrier_lost;   // a send found the carrier gone: no more is sent
    bool byte_last_poll; // the last poll answered a byte from the caller
    bool idle_limited;   // /T given
    bool telnet;         // /I: telnet commands are taken out of the input, 0xFF doubled on output
    uint8_t telnet_state;      // where the input is in a telnet command (caller.cpp)
    bool modem;          // /M: a modem on the line
    uint16_t idle_seconds;
    uint32_t idle_ticks;
    uint32_t last_key;   // BIOS ticks at the last key, or the start of the run
};

struct Session {
    Output screen;     // the plug-in's terminal output (the caller's mirror with /C)
    Caller caller;
    KeyScript script;
    ConsoleHook hook;
    ConfigStore config;
    char config_name[128];  // the file `config` holds
    bool config_readable;
    bool console_raw_set;   // stdout is the console and was put into raw mode
    uint16_t console_info;  // its device information before
};

extern Session session;

// Reads `path` into session.config.  False with `reason` set when it cannot
// be read or does not fit.
bool load_config(const char* path, const char** reason);

// Writes `text` to standard output at once.
void say(const char* text);
// Writes a number in decimal or four hex digits.
void say_decimal(int32_t value);
void say_hex4(uint16_t value);

// One line, "lbhost: WHAT NAME: REASON" (NAME and REASON may be null),
// then the program ends with `errorlevel`.
[[noreturn]] void fail(uint8_t errorlevel, const char* what, const char* name, const char* reason);
// What a DOS error code (or its negation) means, in a few words.
const char* dos_error_text(int16_t code);

// "lbhost: hang-up: WHY[N][ AFTER]", errorlevel 3 (N only when not negative).
[[noreturn]] void hang_up(const char* why, int32_t number = -1, const char* after = nullptr);
// The rest of that line, after what was said of it already: AFTER, the
// bytes dropped, then the ending.
[[noreturn]] void hang_up_after(const char* after);
// "COM1" to "COM9" (one buffer, overwritten by the next call).
const char* com_name(uint8_t port);

// One keystroke from the BIOS keyboard, the console's: -1 when none waits;
// else what the poll answers: a plain key's character, or 0 after an
// extended key went to the installed handler.
int16_t poll_console();

// The caller on the serial line (caller.cpp): opens the port at `rate`
// bits a second (or refuses with errorlevel 2); waits for the call (or hangs up after
// `wait_seconds`, unless NO_SECONDS), with a `modem` set to answer it.
// `rate` 0: 115200 on a UART, the driver's rate through a FOSSIL; with
// `fossil` the port is reached through the FOSSIL driver (or refused with
// errorlevel 7).
void open_caller_line(uint8_t port, uint32_t rate, bool telnet, bool fossil);
// True when the line shows the call (carrier detect or data set ready up),
// so that a hang-up will be seen; false for a line that shows nothing.
bool wait_for_caller(int32_t wait_seconds, bool modem);
// The idle limit of a call whose hang-up cannot be seen, unless /T says.
constexpr int32_t UNSEEN_HANG_UP_IDLE_SECONDS = 120;
// Bytes for the caller, if one is on the line; what is left to send at the end.
void send_to_caller(const char* bytes, uint16_t count);
void drain_caller();
// The line closed: after a hand-back the call stays up (DTR and RTS
// raised) for what the host does next; after any other ending LBHOST
// hangs the call up, by DTR and, for a modem that keeps its carrier, by
// the modem's own hang-up command.
void end_call(bool handed_back);
// The caller's screen made the menu's before the first paint, and left
// clean (attributes reset, cursor shown below the menus) on the way out
// (caller_frame.cpp); nothing without a caller on the line.
void open_caller_screen();
void close_caller_screen();
// Starts the idle clock; /T's limit.
void start_idle_clock(int32_t idle_seconds);
// A poll while a caller is on the line, and one of the console alone.
int16_t poll_caller();
int16_t poll_keyboard();

// Flushes and closes everything, waits until the last byte for the caller
// is sent, puts the console back and ends the program.
[[noreturn]] void finish(uint8_t errorlevel);

// The far entry points of the services (start.asm).
extern "C" void service_print_entry();
extern "C" void service_format_entry();
extern "C" void service_parse_int_entry();
extern "C" void service_install_hook_entry();
extern "C" void service_poll_key_entry();
extern "C" void service_read_config_entry();

extern "C" uint16_t far_call(uint32_t target, uint16_t data_segment, const uint16_t* words, uint16_t count);

}  // namespace doshost
