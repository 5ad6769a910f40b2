// The controlling terminal of an interactive run: raw mode so that every key
// (Ctrl+S and Ctrl+C too) reaches the menu as a character, the alternate
// screen or painting in place, and one restore that every way out reaches:
// the normal end, exit(), SIGINT, SIGTERM, SIGHUP and SIGQUIT, and abort().
//
// One Terminal is active at a time.  Its saved state lives in static storage
// so that the signal handlers can restore it with async-signal-safe calls only.
#pragma once

#include <csignal>
#include <string>

namespace lightbar::terminal {

struct TerminalOptions {
    bool alternate_screen = true;  // false: paint over what the screen shows
    bool hide_cursor = true;
};

class Terminal {
public:
    Terminal() = default;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Opens the controlling terminal (/dev/tty) for keys and drawing.  False
    // with `error` set ("/dev/tty: No such device or address") when there is none.
    bool open(std::string& error);
    // Uses the terminal open on `fd` (standard output, say) instead, with or
    // without a controlling terminal; `fd` is duplicated, not taken.
    bool open_on(int fd, std::string& error);
    // Saves the terminal's mode, switches to raw mode, prepares the screen
    // and installs the signal handlers.  Nothing is changed when it fails.
    bool enter(const TerminalOptions& options, std::string& error);
    // Returns the mode, the screen and the colours to what enter() found.
    // Safe to call more than once and from a signal handler.
    void restore();

    int fd() const { return fd_; }
    bool entered() const;

    // The first of the handled signals caught since enter(), or 0.  The
    // first signal only sets this (the run notices it at its next key poll);
    // a second one restores the terminal and ends the process at once.
    static int caught_signal();
    static const volatile std::sig_atomic_t* signal_flag();
    // Ends the process by `signo` with its default action, so that the
    // parent sees the signal (a shell reports status 128 + signo).
    [[noreturn]] static void die_of(int signo);

private:
    int fd_ = -1;
};

}  // namespace lightbar::terminal
