// The controlling terminal of an interactive run: raw mode so that every key
// (Ctrl+S, Ctrl+C and Ctrl+Z too) reaches the menu as a character, the
// alternate screen or painting in place, and one restore that every way out
// reaches: the normal end, and through the signal owner (signals/signals.h)
// exit(), abort(), and every signal whose default action ends the process.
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
// and repaint when the process continues.  A change of the terminal's size
// (SIGWINCH) repaints the screen from the same picture, as a resume does.
//
// One Terminal is active at a time.  Its saved state lives in static storage
// so that its restore hook (signals/signals.h) can put it back with
// async-signal-safe calls only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "session/event_loop.h"

namespace lightbar::terminal {

// The whole screen cleared, in the default rendition, the cursor home.
inline constexpr char CLEAR_SCREEN[] = "\x1b[0m\x1b[H\x1b[2J";

struct TerminalOptions {
    bool alternate_screen = true;  // false: paint over what the screen shows
    bool hide_cursor = true;
};

// True when `a` and `b` are open on the same terminal device (through
// /dev/tty or its own node).
bool same_terminal(int a, int b);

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
    // Uses the terminal open on `fd` instead, with or without a controlling
    // terminal; `fd` is duplicated, not taken.  `name` is what messages
    // call it ("standard output").
    bool open_on(int fd, const std::string& name, std::string& error);
    // Opens the controlling terminal as the sysop's console of a served
    // run: non-blocking, its writes (the way out too) waiting at most
    // `write_limit_ms` for room.  False, with `error` set, when there is
    // none, when it is not in the foreground (this process would be
    // stopped for touching it) or when another session holds it.
    bool open_console(long write_limit_ms, std::string& error);
    // The terminal is not being read: `last_words` are offered to it once,
    // without waiting, and the way out only puts its mode back and writes
    // nothing more to it.
    void give_up_screen(std::string_view last_words);
    // Saves the terminal's mode, switches to raw mode, prepares the screen
    // (normal cursor-key and numeric keypad modes) and registers its restore
    // with the signal owner.  Nothing is changed when it fails.
    bool enter(const TerminalOptions& options, std::string& error);
    // Returns the mode, the screen and the colours to what enter() found.
    // Safe to call more than once and from a signal handler.
    void restore();

    int fd() const { return fd_; }
    bool entered() const;

    // Attends to the signals caught since the last call: a suspend or a
    // continue is dealt with here (`repaint` gives the bytes that redraw the
    // screen as it was); says whether the run goes on or a signal ends it.
    session::Verdict attend(const std::function<std::string()>& repaint);

private:
    int fd_ = -1;
    int lock_fd_ = -1;          // holds the console's lock while open
    long write_limit_ms_ = -1;  // -1: writes wait as long as it takes
    std::string name_;  // the terminal's name in messages
};

}  // namespace lightbar::terminal
