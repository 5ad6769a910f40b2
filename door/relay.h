// Between a caller's connection and a door, through the call's protocol
// session (telnet, SSH, a WebSocket): the caller's keys, decoded by the
// session, go to the door's terminal; the window size the client tells sets
// the terminal's (the kernel sends the door SIGWINCH); the door's output
// goes to the caller encoded by the session, as far as the protocol lets it
// go (an SSH window keeps the rest in the session, which counts as a write
// that waits); the call's idle limit (the caller's keys count), time limit,
// write timeout and ending signals are kept meanwhile, and a caller who
// ends the session within the protocol has hung up.  A door in socket mode
// has the connection to itself: nothing is relayed, only the time limit and
// the signals are kept.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "door/door.h"
#include "remote/protocol_session.h"
#include "session/event_loop.h"

namespace lightbar::door {

class Relay {
public:
    // Relays through `session`, which outlives the relay; without one,
    // through a telnet session of its own that asks for the terminal.
    Relay(int in, int out, const DoorOptions& options, remote::ProtocolSession* session = nullptr);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // With `ask`: asks the client for its terminal type and window size,
    // where the protocol asks, and waits a moment for the answers.  What
    // the client has told replaces `type`, `columns` and `rows`.  Keys
    // typed meanwhile go to the door.
    void learn_terminal(bool ask, std::string& type, int& columns, int& rows);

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
    // Whether the session has ended the call: the caller broke the
    // protocol, or ended the session within it.
    bool session_ended(Outcome& ending);
    // Gives the door's terminal the size the client told last, when it
    // told one since the last look.
    void follow_window(int master);
    // Writes what waits for the caller, each write waiting for room at
    // most the write timeout; false when it could not all go.
    bool flush_caller();
    // Whether the door's output has somewhere to wait: not too much waits
    // for the caller, and the session has room for more.
    bool room_for_door() const;
    // Reads what the door wrote, until it has no more, or (unless `all`)
    // no room for more.
    void read_door(int master, bool all);

    int in_, out_;
    const DoorOptions& options_;
    bool out_socket_ = true;  // `out_` is a socket (else a pipe or a terminal)
    session::EventLoop loop_;
    std::unique_ptr<remote::ProtocolSession> own_;  // without a session given
    remote::ProtocolSession& protocol_;
    std::string to_caller_;
    std::string to_door_;
    std::string keys_;
    Clock::time_point last_key_;
    bool closed_ = false;  // the connection itself is gone
    bool broken_ = false;
    unsigned resizes_seen_ = 0;
};

}  // namespace lightbar::door
