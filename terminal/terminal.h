// The controlling terminal of an interactive run: raw mode so that every key
// (Ctrl+S, Ctrl+C and Ctrl+Z too) reaches the menu as a character, the
// alternate screen or painting in place, and one restore that every way out
// reaches: the normal end, exit(), abort(), and every signal whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGXCPU, a crash, ...), which then ends it by that same signal.
//
// The restore is a full one: besides the mode, the screen, the cursor and
// the colours it puts back what an item's text may have changed (insert
// mode, auto-wrap, the scroll region, origin mode, cursor-key and keypad
// modes, mouse reporting, bracketed paste) to a terminal's defaults.
//
// Job control: SIGTSTP restores the terminal as on exit and stops the
// process; when it continues, raw mode and the screen are set up again and
// the screen is repainted from the caller's picture of it.  A stop by other
// means (SIGSTOP, a start in the background) is followed by the same set-up
// and repaint when the process continues.
//
// One Terminal is active at a time.  Its saved state lives in static storage
// so that the signal handlers can restore it with async-signal-safe calls only.
#pragma once

#include <functional>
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

    // Opens the controlling terminal (/dev/tty) for keys and drawing; when
    // there is none, standard input's terminal if it is one.  False with
    // `error` set ("/dev/tty: No such device or address") otherwise.
    bool open(std::string& error);
    // Uses the terminal open on `fd` (standard output, say) instead, with or
    // without a controlling terminal; `fd` is duplicated, not taken.
    bool open_on(int fd, std::string& error);
    // Saves the terminal's mode, switches to raw mode, prepares the screen
    // (normal cursor-key and numeric keypad modes) and installs the signal
    // handlers.  Nothing is changed when it fails.
    bool enter(const TerminalOptions& options, std::string& error);
    // Returns the mode, the screen and the colours to what enter() found.
    // Safe to call more than once and from a signal handler.
    void restore();

    int fd() const { return fd_; }
    bool entered() const;

    // Readable while a caught signal waits to be attended to.
    int wake_fd() const;
    // Attends to the signals caught since the last call: a suspend or a
    // continue is dealt with here (`repaint` gives the bytes that redraw the
    // screen as it was); true when a signal asks for the run to end.
    bool attend(const std::function<std::string()>& repaint);

    // The first ending signal caught since enter(), or 0.  The first one only
    // sets this (the run notices it at its next key poll); a second one
    // restores the terminal and ends the process at once.
    static int caught_signal();
    // Ends the process by `signo` with its default action, so that the
    // parent sees the signal (a shell reports status 128 + signo).
    [[noreturn]] static void die_of(int signo);

private:
    int fd_ = -1;
};

}  // namespace lightbar::terminal
