// A caller's process up to its session, and its report at the end: forked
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
    // Tells the listener how the call ended, and ends the process.
    [[noreturn]] void report_and_exit(const SessionEnd& end) const;

private:
    int reports_;
};

}  // namespace lightbar::serve
