// LBHOST's command line.
#pragma once

namespace doshost {

struct Options {
    const char* screen;  // /S:FILE, or null
    const char* keys;    // /K:FILE, or null
    const char* image;
    const char* config;
};

// The options of this program's command tail; a bad one ends the program
// with errorlevel 1 and one line, `/?` with the usage and errorlevel 0.
Options parse_command_line();

// Runs the image once as the options say; the errorlevel.
int run(const Options& options);

}  // namespace doshost
