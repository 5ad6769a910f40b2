// The one owner of every process's signals.  Nothing else installs a
// handler, blocks a signal or reads one from a descriptor.
//
// Two ways to take a signal, one per kind of process.  A run (a menu on a
// terminal or a caller's connection) catches them with handlers and is
// woken through the wake descriptor (below).  A process that only waits
// on descriptors (the listener, its prepared process) watches its signals
// as one readable descriptor instead (Watch).  A process just forked puts
// back what its parent set (reset_after_fork).
// The parts that change a device for the length of a run (a terminal in raw
// mode, a serial line, the sysop's console) each register what puts it back:
// an async-signal-safe restore hook, which the owner calls on every way out
// (exit(), abort(), a fault, a second ending signal, die_of()).  The owner
// knows nothing of terminals.
//
// While a hook is registered, every signal whose default action ends the
// process and which comes from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...) is caught: the first
// one is noted and the wake descriptor made readable, so that the event loop
// ends the run in order; a second one calls the hooks and ends the process at
// once.  A fault calls the hooks and then takes its course.  SIGTSTP,
// SIGCONT and SIGWINCH are noted for the run to deal with (see
// Terminal::attend).
// Signals ignored when the first hook came (as nohup leaves SIGHUP) stay
// ignored.
#pragma once

#include <setjmp.h>
#include <signal.h>

#include <initializer_list>
#include <string>

namespace lightbar::signals {

// Puts a device back; async-signal-safe, and safe to call more than once.
using RestoreHook = void (*)();

// Registers `hook`; the first one installs the handlers (and forgets the
// signals caught before).  False, with `error` set, when the wake pipe
// cannot be made.
bool add_restore(RestoreHook hook, std::string& error);
// Unregisters `hook` (it is not called); the last one out puts back the
// actions the signals had before.
void remove_restore(RestoreHook hook);

// Readable while a caught signal waits to be attended to.
int wake_fd();
// Signals watched as one readable descriptor: while a Watch is open, its
// signals are blocked, and each one sent waits to be taken from fd().
class Watch {
public:
    Watch() = default;
    ~Watch() { close(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Starts watching `signals`; false, with `error` set, when it cannot.
    bool open(std::initializer_list<int> signals, std::string& error);
    // Stops: the descriptor closed, the signals no longer blocked.
    void close();
    // Readable (for poll or epoll) while a signal waits; -1 when not open
    // (or opened by the process this one was forked from).
    int fd() const;
    // The next signal waiting, or 0 when none is.
    int take();
    const sigset_t& watched() const { return set_; }

    // In a process just forked, for reset_after_fork: the descriptor of a
    // watch of the parent's closed, the watch left as it is.
    void close_inherited() const;

private:
    int fd_ = -1;
    int owner_ = 0;  // the process that opened it
    sigset_t set_{};
};

// What a process just forked keeps of its parent's signals.
enum class Forked {
    // It starts a work of its own (the listener's children, a command
    // about to exec): every handler put back as it was before the first
    // one, SIGPIPE at its default, the run's caught signals forgotten.
    afresh,
    // It carries on its parent's run (a caller's process forked from the
    // session prepared before it): the handlers and what they caught kept.
    same_run,
};
// In a process just forked: its parent's watches closed, the signal mask
// as it was before the first watch; then as `how` says.  Carrying on the
// run, it gets a wake pipe of its own, at the same descriptors (the one
// inherited is shared with the parent, which would see this process's
// signals), and a signal caught since the fork still wakes it.  False, with `error` set, when
// the wake pipe cannot be made.
bool reset_after_fork(Forked how, std::string& error);

// The first ending signal caught since the handlers were installed, or 0.
int caught();
// True once per SIGTSTP caught.
bool take_suspend();
// True once per SIGCONT caught.
bool take_continued();
// True once per change of the terminal's size (SIGWINCH) caught.
bool take_resized();
// Stops the process as SIGTSTP's default action would; returns once it
// has been continued.
void stop_here();

// Calls the hooks and ends the process by `signo` with its default action,
// so that the parent sees the signal (a shell reports status 128 + signo).
[[noreturn]] void die_of(int signo);

// A write to a reader that is gone fails with EPIPE instead of ending the
// process: the writers report it.
void ignore_broken_pipe();

// Touching the terminal from the background carries on instead of stopping
// the process (SIGTTOU and SIGTTIN ignored): a served session must never
// stop for its console.
void ignore_terminal_stops();

// Aborts contained, for code that calls into a library which gives up by
// calling abort().  For the life of an AbortContainment, a SIGABRT that this
// process raises while a jump target is set (contain_aborts) jumps there by
// siglongjmp(*target, 1), before any hook is called: the run goes on.  The
// signal mask is not put back by the jump; whoever lands calls
// resume_after_abort().  With no target set, or sent by another process,
// SIGABRT is a fault as above (without a restore hook registered: its own
// action before).  The handler is installed by the guard, once, so that
// setting and clearing a target costs no system call.
class AbortContainment {
public:
    AbortContainment();
    ~AbortContainment();
    AbortContainment(const AbortContainment&) = delete;
    AbortContainment& operator=(const AbortContainment&) = delete;
};
// Sets where an abort jumps to (nullptr: nowhere); returns the target before.
sigjmp_buf* contain_aborts(sigjmp_buf* target);
// The target set now, or nullptr.
sigjmp_buf* abort_target();
// Unblocks SIGABRT after a jump out of its handler.
void resume_after_abort();

}  // namespace lightbar::signals
