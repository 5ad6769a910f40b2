// A serial line in raw mode for the length of a run: every byte reaches the
// menu and leaves it unchanged.  Its mode is put back afterwards, and on
// every way out through its restore hook with the signal owner.  One line
// at a time.
#pragma once

#include <string>

namespace lightbar::terminal {

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine() { restore(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // False, with the reason in `error`, when `fd` is no line or its mode
    // cannot be set; nothing is changed then.
    bool enter(int fd, std::string& error);
    // Puts the line's mode back; safe to call more than once.
    void restore();
};

}  // namespace lightbar::terminal
