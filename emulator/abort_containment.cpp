#include "emulator/abort_containment.h"

#include <csetjmp>

namespace lightbar::emulation {
namespace {

// The innermost contained stretch's place to jump to.
sigjmp_buf* innermost = nullptr;

void on_library_abort(int)
{
    if (innermost)
        siglongjmp(*innermost, 1);
}

}  // namespace

AbortCatcher::AbortCatcher()
{
    // Installed once per run, not per stretch, so that the polls of the key
    // loop cost no signal calls.
    struct sigaction catcher {};
    catcher.sa_handler = on_library_abort;
    sigemptyset(&catcher.sa_mask);
    ::sigaction(SIGABRT, &catcher, &previous_);
}

AbortCatcher::~AbortCatcher() { ::sigaction(SIGABRT, &previous_, nullptr); }

bool run_contained(uc_err (*stretch)(void* data), void* data, uc_err& result)
{
    sigjmp_buf here;
    sigjmp_buf* const outer = innermost;
    // The signal mask is not saved (that would be a system call per
    // stretch); after a jump out of the handler SIGABRT is unblocked here.
    if (sigsetjmp(here, 0) != 0) {
        innermost = outer;
        sigset_t abort_signal;
        sigemptyset(&abort_signal);
        sigaddset(&abort_signal, SIGABRT);
        ::sigprocmask(SIG_UNBLOCK, &abort_signal, nullptr);
        return false;
    }
    innermost = &here;
    result = stretch(data);
    innermost = outer;
    return true;
}

bool within_contained_stretch() { return innermost != nullptr; }

void leave_contained_stretch() { siglongjmp(*innermost, 1); }

}  // namespace lightbar::emulation
