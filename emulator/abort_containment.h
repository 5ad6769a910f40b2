// The containment of the x86 emulator library's aborts.  Private to
// emulator/.
//
// The library gives up on a few instructions that it cannot translate (a
// far call or jump through a register, which a real 386 refuses as an
// invalid opcode) by calling abort().  A run of the image is made with that
// abort contained, so that it ends as a fault of the image instead of
// ending the host process.
//
// The process's signals have one owner (signals/signals.h): a run holds its
// AbortContainment for its whole length, and each stretch that calls into
// the library sets the place to jump to, which costs no system call, so the
// polls of the key loop stay cheap.  Outside a stretch abort() ends the
// process as it would have.
#pragma once

#include <unicorn/unicorn.h>

namespace lightbar::emulation {

// Runs `stretch(data)`, which calls into the library, and keeps what it
// returns in `result`.  False when the library aborted within it: the
// engine is then in no state to be used or closed again.  Stretches nest (a
// service may call the console handler, which runs the machine again); each
// keeps its own place to jump to.  Within the life of an AbortContainment.
bool run_contained(uc_err (*stretch)(void* data), void* data, uc_err& result);

// True within a contained stretch.
bool within_contained_stretch();
// Leaves the innermost contained stretch as an abort of the library would:
// its run_contained returns false.  For a fault that must not return into
// the library's frames after the library gave up on a nested stretch.
[[noreturn]] void leave_contained_stretch();

}  // namespace lightbar::emulation
