// The one wait of a session: on the user's input, the sysop console, the
// wake descriptor of caught signals and whatever else its user relays
// between (a door's terminal and first process), until one is ready or a deadline
// passes; and the one write loop, whose writes may wait for room (in the
// same wait) for at most the write timeout, attending to signals meanwhile.
// It knows descriptors and deadlines only: what the bytes mean is its users'
// business.  It also holds why the session ended, which both directions
// may decide (a key source that ends, a write that fails).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "session/pacing.h"

struct pollfd;

namespace lightbar::session {

// What is left of the wait until `deadline`, as ppoll takes it, written
// into `into`; null (wait for ever) when there is no deadline.
const struct timespec* timeout_until(std::optional<Clock::time_point> deadline, struct timespec& into);

// What attending to a caught signal decided.
enum class Verdict { go_on, end_run };

// Why a session ended other than by the menu's choice.
enum class SessionEnd {
    none,
    closed,         // the input ended, or the user's side failed
    write_timeout,  // a write to the user stayed blocked
    idle,           // no key for the idle time
    time_up,        // the user's time ran out
    protocol,       // the input broke its protocol
    signal,         // a caught signal asked for the end
};

class EventLoop {
public:
    // The descriptors stay open and owned by the caller; -1: none.
    void watch_input(int fd) { input_fd_ = fd; }
    void watch_console(int fd) { console_fd_ = fd; }
    // `fd` becomes readable when something outside the input needs
    // attention (a signal caught).  The loop drains it and calls `attend`,
    // which says whether the session goes on or ends.
    void wake_on(int fd, std::function<Verdict()> attend)
    {
        wake_fd_ = fd;
        attend_ = std::move(attend);
    }
    int console_fd() const { return console_fd_; }

    struct Ready {
        bool input = false;    // the input is readable (or has ended)
        bool console = false;  // the console is readable (or has gone)
        bool ending = false;   // a signal asks for the session to end
        bool failed = false;   // the wait itself failed
        bool writable = false;  // the descriptor written to has room (or has gone)
    };
    // Waits until a descriptor is ready, a signal ends the session or
    // `deadline` (none: no limit) passes; a signal dealt with (a suspend
    // and resume) does not end the wait.
    Ready wait(std::optional<Clock::time_point> deadline);
    // The same, watching also `more` (`count` of them, at most MOST_MORE;
    // a negative descriptor is skipped), whose revents it sets.
    static constexpr size_t MOST_MORE = 4;
    Ready wait(std::optional<Clock::time_point> deadline, struct pollfd* more, size_t count);

    enum class Sent { all, timed_out, ending, failed };
    // Writes all of `bytes` to `fd` (a socket: sent without SIGPIPE and
    // without blocking), waiting for room while a non-blocking `fd` is
    // full, at most `timeout` with no progress (none: as long as it takes).
    // `failed`: the errno is in `error`.
    Sent send(int fd, bool socket, std::string_view bytes, std::optional<Clock::duration> timeout, int& error);

    // Ends the session for `reason` (the first reason counts).
    void end(SessionEnd reason)
    {
        if (reason_ == SessionEnd::none)
            reason_ = reason;
    }
    SessionEnd end_reason() const { return reason_; }

private:
    // Drains the wake descriptor and attends to what woke it.
    Verdict attend();
    // The one wait: for the input and the console when `keys`, for room on
    // `writable` (-1: none), for a caught signal, for `more`, until
    // `deadline`.
    Ready await(bool keys, int writable, std::optional<Clock::time_point> deadline, struct pollfd* more = nullptr,
                size_t count = 0);

    int input_fd_ = -1;
    int console_fd_ = -1;
    int wake_fd_ = -1;
    std::function<Verdict()> attend_;
    SessionEnd reason_ = SessionEnd::none;
};

}  // namespace lightbar::session
