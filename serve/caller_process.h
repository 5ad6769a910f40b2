// A caller's process up to its session, and its report at the end (and
// the check's process, the other short-lived child of the listener): forked
// from the listener (the session starts afresh) or from a prepared process
// (it returns into the session there).  It keeps nothing of the process it
// was forked from but its connection and the socket its report goes to.
// Not for use outside serve/.
#pragma once

#include <initializer_list>

#include "serve/listener.h"

namespace lightbar::serve {

class CallerProcess {
public:
    // `reports`: the write end of the socket all callers' processes report on.
    explicit CallerProcess(int reports) : reports_(reports) {}

    // Every descriptor from 3 up closed but those in `keep` and the
    // reports' socket: the listener's own, other callers' connections, and
    // any the listener itself was started with.
    void close_inherited(std::initializer_list<int> keep) const;
    // Just forked from the listener: the whole call on `connection`.
    [[noreturn]] void run(int connection, const Caller& caller, const Configuration& config,
                          const ListenerCallbacks& callbacks) const;
    // Just forked from the prepared process inside the session's first key
    // poll: its signals reset for the same run and the prepared process's
    // channel (`control`) closed; the session goes on with `caller`.
    void carry_on(int control) const;
    // Tells the listener how the call ended, and ends the process.
    [[noreturn]] void report_and_exit(const SessionEnd& end) const;

private:
    int reports_;
};

// The check of one configuration, in a child forked by the listener: the
// one line that says why it does not serve (none when it does) as one
// verdict on `out`, and the exit status to match.
[[noreturn]] void run_check(int out, const Configuration& config, const ListenerCallbacks& callbacks);

}  // namespace lightbar::serve
