// The containment of the x86 emulator library's aborts.  Private to
// emulator/.
//
// The library gives up on a few instructions that it cannot translate (a
// far call or jump through a register, which a real 386 refuses as an
// invalid opcode) by calling abort().  A run of the image is made with that
// abort caught, so that it ends as a fault of the image instead of ending
// the host process.
//
// What is installed, and when: for the life of one AbortCatcher (one run of
// the image), the process's action for SIGABRT is a plain handler
// (sa_handler, an empty sa_mask, no flags); the action found before is put
// back when the catcher goes.  Inside a contained stretch the handler jumps
// out of the library (siglongjmp, the signal mask not saved, SIGABRT
// unblocked again after the jump); outside one it returns, and abort() ends
// the process as it would have.
#pragma once

#include <unicorn/unicorn.h>

#include <csignal>

namespace lightbar::emulation {

class AbortCatcher {
public:
    AbortCatcher();
    ~AbortCatcher();
    AbortCatcher(const AbortCatcher&) = delete;
    AbortCatcher& operator=(const AbortCatcher&) = delete;

private:
    struct sigaction previous_ {};
};

// Runs `stretch(data)`, which calls into the library, and keeps what it
// returns in `result`.  False when the library aborted within it: the
// engine is then in no state to be used or closed again.  Stretches nest (a
// service may call the console handler, which runs the machine again); each
// keeps its own place to jump to.
bool run_contained(uc_err (*stretch)(void* data), void* data, uc_err& result);

// True within a contained stretch.
bool within_contained_stretch();
// Leaves the innermost contained stretch as an abort of the library would:
// its run_contained returns false.  For a fault that must not return into
// the library's frames after the library gave up on a nested stretch.
[[noreturn]] void leave_contained_stretch();

}  // namespace lightbar::emulation
