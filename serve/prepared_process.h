// The prepared process: a child of the listener that runs the session up
// to the menu's first key poll, with what the session sends kept back,
// and there, inside the poll, takes callers from the listener and forks a
// caller's process for each (serve/listener.h has the whole lifecycle).
// Not for use outside serve/.
#pragma once

#include <string_view>

#include "serve/caller_process.h"
#include "serve/listener.h"
#include "signals/signals.h"

namespace lightbar::serve {

class PreparedProcess {
public:
    // `control`: its end of the channel to the listener; `reports`: the
    // socket its callers' processes report on.
    PreparedProcess(int control, int reports) : control_(control), caller_process_(reports) {}

    // Just forked from the listener: runs the session with `config`; ends
    // in the session's first key poll (next_caller), or, in each caller's
    // process, after the call.
    [[noreturn]] void run(const Configuration& config, const ListenerCallbacks& callbacks);

private:
    // At the first key poll: tells the listener it is ready, with
    // `opening`, then waits for callers; returns only in a caller's
    // process, with its connection.
    int next_caller(Caller& caller, const Openings& openings, size_t& sent);
    void forward_endings();
    [[noreturn]] void retire_now();

    int control_;
    CallerProcess caller_process_;
    signals::Watch children_;  // its callers' processes ending
};

}  // namespace lightbar::serve
