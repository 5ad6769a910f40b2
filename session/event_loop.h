// The one wait of a session: on the user's input, the sysop console and the
// wake descriptor of caught signals, until one is ready or a deadline
// passes; and the writes to the user, which may wait for room for at most
// the write timeout, attending to signals meanwhile.  It knows descriptors
// and deadlines only: what the bytes mean is its users' business.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "session/pacing.h"

namespace lightbar::session {

// What is left of the wait until `deadline`, as ppoll takes it, written
// into `into`; null (wait for ever) when there is no deadline.
const struct timespec* timeout_until(std::optional<Clock::time_point> deadline, struct timespec& into);

// What attending to a caught signal decided.
enum class Verdict { go_on, end_run };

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
    };
    // Waits until a descriptor is ready, a signal ends the session or
    // `deadline` (none: no limit) passes; a signal dealt with (a suspend
    // and resume) does not end the wait.
    Ready wait(std::optional<Clock::time_point> deadline);

    enum class Sent { all, timed_out, ending, failed };
    // Writes all of `bytes` to the non-blocking `fd` (a socket: sent without
    // SIGPIPE), waiting for room while `fd` is full, at most `timeout` with
    // no progress.  `failed`: the errno is in `error`.
    Sent send(int fd, bool socket, std::string_view bytes, Clock::duration timeout, int& error);

private:
    // Drains the wake descriptor and attends to what woke it.
    Verdict attend();

    int input_fd_ = -1;
    int console_fd_ = -1;
    int wake_fd_ = -1;
    std::function<Verdict()> attend_;
};

}  // namespace lightbar::session
