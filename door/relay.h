// Between a telnet caller's connection and a door: the caller's keys go to
// the door's terminal decoded (CR NUL and CR LF as CR, IAC IAC as one byte),
// the window size the client tells sets the terminal's (the kernel sends the
// door SIGWINCH), the door's output goes to the caller encoded; the call's
// idle limit (the caller's keys count), time limit, write timeout and ending
// signals are kept meanwhile.  A door in socket mode has the connection to
// itself: nothing is relayed, only the time limit and the signals are kept.
#pragma once

#include <sys/types.h>

#include <string>

#include "door/door.h"
#include "remote/telnet.h"

namespace lightbar::door {

class Relay {
public:
    Relay(int in, int out, const DoorOptions& options);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Asks the client for its terminal type and window size and waits a
    // moment for the answers; what the client told replaces `type`,
    // `columns` and `rows`.  Keys typed meanwhile go to the door.
    void learn_terminal(std::string& type, int& columns, int& rows);

    // Relays until the warden `warden` (`pidfd` a descriptor of it) has
    // ended, or the call has: then the warden is told (SIGTERM) and given
    // `grace_ms` and a little more to end the door before it is killed.
    // `master` is the door's terminal (-1 in socket mode).
    DoorEnd run(int master, pid_t warden, int pidfd, int grace_ms);

    // The last window size the client told, 0 0 when none.
    void window(int& columns, int& rows) const;

private:
    bool read_caller(Outcome& ending);
    void take_protocol_output();
    bool flush_caller(Clock::time_point until);
    // Reads what the door wrote, until it has no more or `most` bytes wait
    // for the caller.
    void read_door(int master, size_t most);

    int in_, out_;
    const DoorOptions& options_;
    remote::TelnetSession telnet_{true};
    std::string to_caller_;
    std::string to_door_;
    std::string keys_;
    Clock::time_point last_key_;
    bool closed_ = false;
    bool broken_ = false;
    unsigned resizes_seen_ = 0;
};

}  // namespace lightbar::door
