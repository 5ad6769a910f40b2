// How one run of the plug-in ended, as every engine that runs it reports:
// the plug-in linked into this program and the DOS image in the emulator.
#pragma once

namespace lightbar {

enum class RunEnd {
    returned,   // menu_main returned (a hand-back, or no arguments)
    exited,     // kit_exit (Ctrl+S)
    hung_up,    // the key source reported a hang-up
};

}  // namespace lightbar
