// The exit statuses of a run of a menu, as a script tests them, and the
// help that lists them.
#pragma once

#include <string>

namespace lightbar {

enum ExitStatus : int {
    EXIT_HANDED_BACK = 0,   // an item's hotkey was handed back
    EXIT_FAILED = 1,        // the terminal could not be set up, or output could not be written
    EXIT_USAGE = 2,         // usage error, or a configuration that cannot be read
    EXIT_HUNG_UP = 3,       // input ended before the run did
    EXIT_IMAGE_FAULT = 4,   // the plug-in image faulted in the emulated host
    EXIT_OTHER_KEY = 5,     // a key that is no item's hotkey was handed back
    EXIT_CANCELLED = 130,   // Escape or Ctrl+C was handed back
};

// "Exit status:" and one line for each status, as --help lists them.
std::string run_exit_statuses();

}  // namespace lightbar
