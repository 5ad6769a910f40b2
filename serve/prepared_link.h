// The listener's view of one prepared process (serve/prepared_process.h):
// the process, the listener's end of its control channel, the first paint
// it made, the callers sent to it, and those it has no room for yet.  The
// listener never waits on it: callers it cannot take in at once wait here
// until its socket has room.  Not for use outside serve/.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "serve/lines.h"
#include "serve/messages.h"

namespace lightbar::serve {

class PreparedLink {
public:
    // `again`: made after the one before ended on its own.
    PreparedLink(pid_t pid, int control, bool again) : pid_(pid), control_(control), again_(again) {}
    PreparedLink(PreparedLink&& other) noexcept;
    PreparedLink& operator=(PreparedLink&&) = delete;
    ~PreparedLink();

    pid_t pid() const { return pid_; }
    int control() const { return control_; }
    bool ready() const { return ready_; }
    bool retiring() const { return retiring_; }
    bool again() const { return again_; }
    const std::string& opening() const { return opening_; }
    const std::string& web_opening() const { return web_opening_; }
    size_t calls_handed() const { return handed_.size(); }
    // True while callers wait for room on its socket: the listener wants
    // to know when there is some.
    bool wants_room() const { return !waiting_.empty(); }

    // The caller's process to be forked from it, for `session` on
    // `connection` (taken over), of which `sent` bytes of the opening
    // have gone already.
    void hand(int connection, const Session& session, uint64_t sent);
    // Sends what waits, as far as its socket takes it; once retiring and
    // with nothing left, shuts its channel, so that it ends.
    void send_waiting();
    // No more callers for it.
    void retire();

    // What it says, one message at a time; a ready one keeps its opening.
    Received receive();
    void mark_ready() { ready_ = true; }
    // The call it answered for: taken off those handed to it.
    bool take_handed(int node, Session& session);
    // Its end: the connections it never took in closed; the calls handed
    // to it whose processes it never started, for the listener to end.
    std::unordered_map<int, Session> gone();

private:
    pid_t pid_;
    int control_;
    bool again_;
    bool ready_ = false;
    bool retiring_ = false;
    // The file a ready message passes, split: false when it is no pair.
    bool split_openings();

    std::string opening_;      // what each telnet caller is sent first (its first paint)
    std::string web_opening_;  // ... and each web caller whose WebSocket the listener opens
    // Callers with their connections, not yet taken in by it.
    std::deque<std::pair<int, CallBody>> waiting_;
    // By node: callers sent to it whose processes have not been reported.
    std::unordered_map<int, Session> handed_;
};

}  // namespace lightbar::serve
