// LBHOST's command line.
#pragma once

#include <stdint.h>

namespace doshost {

// A number of seconds not given.
constexpr int32_t NO_SECONDS = -1;

struct Options {
    const char* screen;  // /S:FILE, or null
    const char* keys;    // /K:FILE, or null
    const char* image;
    const char* config;
    uint8_t port;            // /C:1 or /C:2, /F:1 to /F:9, the caller's serial port; 0: none
    bool fossil;             // /F: the port through a FOSSIL driver
    uint32_t rate;           // /B: the line's bits a second; 0: not given
    bool modem;              // /M: a modem on the port answers the call
    bool telnet;             // /I: the line passes telnet's protocol bytes through
    int32_t wait_seconds;    // /W: how long to wait for a caller; NO_SECONDS: as long as it takes
    int32_t idle_seconds;    // /T: the longest time without a key; NO_SECONDS: no limit
};

// The options of this program's command tail; a bad one ends the program
// with errorlevel 1 and one line, `/?` with the usage and errorlevel 0.
Options parse_command_line();

// Runs the image once as the options say, then ends the program.
[[noreturn]] void run(const Options& options);

}  // namespace doshost
