// The frame around a served run's paint: the caller's screen is made the
// menu's before the first paint (attributes reset, screen cleared, cursor
// home and hidden), and left clean on every way out (attributes reset,
// cursor shown, on the line below the lowest menu and the art behind it),
// so that what the caller's client prints next is readable.  The bytes in between are the
// plug-in's alone; the frame reaches the caller and the console, never a
// copy of the paint.
#pragma once

#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace lightbar::run {

// Before the first paint, with normal cursor-key and keypad modes set, so
// that the caller's arrows come as ESC "[" A..D; `clear`: the screen is
// cleared too (not when the host has drawn a screen of its own to paint
// over).
std::string opening_frame(bool clear);
// On the way out, the lowest row drawn being `lowest_row` (0: none).
std::string closing_frame(int lowest_row);

// The lowest row drawn on (0: none): by an item of the configuration
// `config`, opened on `host` and read by the plug-in's own loading code,
// or by the `art` behind the menu (a blank on the default background is
// no drawing).
int lowest_drawn_row(HostServices& host, const std::string& config, std::string_view art);

// The closing frame, written once: at the end of the run, or by the signal
// owner's restore hook when the process ends at once (a second signal, a
// fault, exit()).  Either way it is one non-blocking write per descriptor
// of bytes prepared beforehand: a caller that reads nothing does not hold
// the end.  One at a time per process.
class ClosingFrame {
public:
    ClosingFrame() = default;
    ~ClosingFrame();
    ClosingFrame(const ClosingFrame&) = delete;
    ClosingFrame& operator=(const ClosingFrame&) = delete;

    // Prepares `bytes` for the caller's `out` and the console `console`
    // (-1: none); both stay owned by the caller.  False, with `error` set,
    // when the hook cannot be registered.
    bool arm(int out, int console, const std::string& bytes, std::string& error);
    // From now on the frame goes to the console only: the caller's
    // connection carries a protocol's stream, which the frame goes in.
    void keep_off_caller();
    // Writes the frame, unless it has been written.
    void write_now();

private:
    bool armed_ = false;
};

}  // namespace lightbar::run
