#include "emulator/abort_containment.h"

#include "signals/signals.h"

#include <setjmp.h>

namespace lightbar::emulation {

bool run_contained(uc_err (*stretch)(void* data), void* data, uc_err& result)
{
    sigjmp_buf here;
    sigjmp_buf* const outer = signals::contain_aborts(&here);
    // The signal mask is not saved (that would be a system call per
    // stretch); after a jump out of the handler SIGABRT is unblocked here.
    if (sigsetjmp(here, 0) != 0) {
        signals::contain_aborts(outer);
        signals::resume_after_abort();
        return false;
    }
    result = stretch(data);
    signals::contain_aborts(outer);
    return true;
}

bool within_contained_stretch() { return signals::abort_target() != nullptr; }

void leave_contained_stretch() { siglongjmp(*signals::abort_target(), 1); }

}  // namespace lightbar::emulation
