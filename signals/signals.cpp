#include "signals/signals.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lightbar::signals {
namespace {

// Signals whose default action ends the process and which come from
// outside: the run notices them at its next key poll and ends in order.
// The real-time signals join them.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
};
// Signals of a fault in this process: the devices are put back at once and
// the signal takes its course.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

constexpr int SIGNAL_SLOTS = 65;  // signal numbers 1 to 64
constexpr int MOST_HOOKS = 8;

volatile RestoreHook hooks[MOST_HOOKS] = {};
bool handled[SIGNAL_SLOTS] = {};
struct sigaction previous[SIGNAL_SLOTS] {};
bool installed = false;
volatile std::sig_atomic_t caught_signal = 0;  // the first ending signal caught, or 0
volatile std::sig_atomic_t suspend_asked = 0;  // SIGTSTP caught
volatile std::sig_atomic_t continued = 0;      // SIGCONT caught
volatile std::sig_atomic_t resized = 0;        // SIGWINCH caught
int wake[2] = {-1, -1};                        // a byte in it: a signal to attend to
bool exit_hook_installed = false;
int containments = 0;                          // AbortContainment guards alive
sigjmp_buf* volatile abort_jump = nullptr;     // where an abort of this process jumps to

// Async-signal-safe.
void call_hooks()
{
    int saved_errno = errno;
    for (int i = 0; i < MOST_HOOKS; ++i)
        if (RestoreHook hook = hooks[i])
            hook();
    errno = saved_errno;
}

void poke_wake()
{
    if (wake[1] >= 0) {
        char byte = 1;
        (void)!::write(wake[1], &byte, 1);  // full: a wake is pending anyway
    }
}

// Ends the process by `signo`'s default action.  The signal came from
// outside (or was caught and handled here), so no core file is left even
// where the action dumps one.  Async-signal-safe.
[[noreturn]] void end_by(int signo)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signo, &default_action, nullptr);
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

void set_broken_pipe(void (*action)(int))
{
    struct sigaction pipe {};
    pipe.sa_handler = action;
    sigemptyset(&pipe.sa_mask);
    ::sigaction(SIGPIPE, &pipe, nullptr);
}

void on_signal(int signo)
{
    int saved_errno = errno;
    if (signo == SIGTSTP) {
        suspend_asked = 1;
    } else if (signo == SIGCONT) {
        continued = 1;
    } else if (signo == SIGWINCH) {
        resized = 1;
    } else if (caught_signal == 0) {
        caught_signal = signo;  // the key poll sees it and the run ends in order
    } else {
        // A second signal: the run did not end in order (it may be stuck in
        // a write); put the devices back from here and leave.
        call_hooks();
        end_by(signo);
    }
    poke_wake();
    errno = saved_errno;
}

// An abort() of this process within a contained stretch jumps out of the
// library that called it, and the run goes on.
// A fault (or abort()): the devices go back at once, then the signal
// takes its course.  Sent by another process, it ends this one by its
// default action, with no core file.  A real fault happens again when this
// returns, and abort()'s signal is raised again, under the action the
// signal had before (the default, or a sanitizer's report).
void on_fault(int signo, siginfo_t* info, void*)
{
    bool sent = info == nullptr || info->si_code <= 0;
    if (signo == SIGABRT && abort_jump && sent && info && info->si_pid == ::getpid())
        siglongjmp(*abort_jump, 1);
    call_hooks();
    if (sent && (info == nullptr || info->si_pid != ::getpid()))
        end_by(signo);
    ::sigaction(signo, &previous[signo], nullptr);
    handled[signo] = false;
    if (sent)
        ::raise(signo);  // delivered once this handler returns
}

// Installs `action` for `signo` unless the signal was ignored when the run
// began (as nohup leaves SIGHUP, or as this program leaves SIGPIPE).
void handle(int signo, const struct sigaction& action)
{
    if (handled[signo])
        return;  // SIGABRT, already caught for a containment
    struct sigaction before {};
    ::sigaction(signo, nullptr, &before);
    if (before.sa_handler == SIG_IGN && !(before.sa_flags & SA_SIGINFO))
        return;
    previous[signo] = before;
    handled[signo] = true;
    ::sigaction(signo, &action, nullptr);
}

struct sigaction fault_action()
{
    struct sigaction fault {};
    fault.sa_sigaction = on_fault;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO;
    return fault;
}

void install_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);  // one handler at a time
    action.sa_flags = 0;          // no SA_RESTART: a waiting poll returns at once
    for (int signo : ENDING_SIGNALS)
        handle(signo, action);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX && signo < SIGNAL_SLOTS; ++signo)
        handle(signo, action);
    handle(SIGTSTP, action);
    handle(SIGCONT, action);
    handle(SIGWINCH, action);

    for (int signo : FAULT_SIGNALS)
        handle(signo, fault_action());
    installed = true;
}

// A containment keeps SIGABRT's handler when the hooks' handlers go.
bool kept_for_containment(int signo) { return signo == SIGABRT && containments > 0; }

void put_back_handlers()
{
    for (int signo = 1; signo < SIGNAL_SLOTS; ++signo) {
        if (kept_for_containment(signo))
            continue;
        if (handled[signo])
            ::sigaction(signo, &previous[signo], nullptr);
        handled[signo] = false;
    }
    installed = false;
}

void at_exit()
{
    call_hooks();
    if (installed)
        put_back_handlers();
}

}  // namespace

bool add_restore(RestoreHook hook, std::string& error)
{
    if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int free_slot = -1;
    for (int i = 0; i < MOST_HOOKS; ++i) {
        if (hooks[i] == hook)
            return true;
        if (!hooks[i] && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0) {
        error = "too many devices to put back";
        return false;
    }
    if (!installed) {
        caught_signal = 0;
        suspend_asked = 0;
        continued = 0;
        resized = 0;
        install_handlers();
    }
    if (!exit_hook_installed) {
        std::atexit(at_exit);
        exit_hook_installed = true;
    }
    hooks[free_slot] = hook;
    return true;
}

void remove_restore(RestoreHook hook)
{
    bool any = false;
    for (int i = 0; i < MOST_HOOKS; ++i) {
        if (hooks[i] == hook)
            hooks[i] = nullptr;
        any = any || hooks[i];
    }
    if (!any && installed)
        put_back_handlers();
}

int wake_fd() { return wake[0]; }

namespace {

// A wake pipe of its own, for a process just forked.
bool own_wake_after_fork(std::string& error)
{
    if (wake[0] < 0)
        return true;
    int fresh[2];
    if (::pipe2(fresh, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    bool moved = ::dup3(fresh[0], wake[0], O_CLOEXEC) >= 0 && ::dup3(fresh[1], wake[1], O_CLOEXEC) >= 0;
    int failure = errno;
    ::close(fresh[0]);
    ::close(fresh[1]);
    if (!moved) {
        error = std::string("dup3: ") + std::strerror(failure);
        return false;
    }
    // A signal caught since the fork woke the pipe shared with the parent,
    // which may have taken the byte: the wake is made again on this one.
    if (caught_signal != 0 || suspend_asked != 0 || continued != 0 || resized != 0)
        poke_wake();
    return true;
}

}  // namespace

namespace {

constexpr int MOST_WATCHES = 8;
// The watches opened, by this process or (until they are closed) by the
// one it was forked from.
Watch* watches[MOST_WATCHES] = {};
sigset_t mask_before_watches;  // the mask before the first watch blocked its signals

bool any_watch_of_this_process()
{
    for (Watch* watch : watches)
        if (watch && watch->fd() >= 0)
            return true;
    return false;
}

// The mask of the moment: the one before the watches, with the signals of
// every watch of this process blocked.
void block_watched()
{
    sigset_t mask = mask_before_watches;
    for (Watch* watch : watches)
        if (watch && watch->fd() >= 0)
            sigorset(&mask, &mask, &watch->watched());
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

bool Watch::open(std::initializer_list<int> signals, std::string& error)
{
    close();
    int slot = 0;
    while (slot < MOST_WATCHES && watches[slot])
        ++slot;
    if (slot == MOST_WATCHES) {
        error = "too many signal watches";
        return false;
    }
    sigemptyset(&set_);
    for (int signo : signals)
        sigaddset(&set_, signo);
    if (!any_watch_of_this_process())
        ::sigprocmask(SIG_BLOCK, nullptr, &mask_before_watches);
    // Blocked before the descriptor exists, so that none is lost between.
    ::sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_ = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        block_watched();
        return false;
    }
    owner_ = ::getpid();
    watches[slot] = this;
    return true;
}

void Watch::close()
{
    if (fd_ < 0)
        return;
    // One inherited was closed by reset_after_fork.
    if (owner_ == ::getpid())
        ::close(fd_);
    fd_ = -1;
    for (Watch*& watch : watches)
        if (watch == this)
            watch = nullptr;
    block_watched();
}

int Watch::fd() const { return owner_ == ::getpid() ? fd_ : -1; }

void Watch::close_inherited() const
{
    if (fd_ < 0 || owner_ == ::getpid())
        return;
    // A process forked to carry on a run leaves the watch as it is: its
    // own child may find it again, its descriptor closed already and the
    // number given to something else since.  Only a signal watch not of
    // this process is closed.
    for (Watch* watch : watches)
        if (watch && watch->fd() == fd_)
            return;
    // The path written by hand: the child touches as little as it can.
    char path[32] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    for (unsigned n = static_cast<unsigned>(fd_); count == 0 || n > 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    size_t at = std::strlen(path);
    while (count > 0)
        path[at++] = digits[--count];
    path[at] = '\0';
    char target[64];
    ssize_t length = ::readlink(path, target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == "anon_inode:[signalfd]")
        ::close(fd_);
}

int Watch::take()
{
    signalfd_siginfo info;
    if (fd() < 0 || ::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

bool reset_after_fork(Forked how, std::string& error)
{
    // The parent's watches are closed here and no longer this process's;
    // nothing they hold is written, so that a process forked to carry on a
    // run copies none of its parent's pages for them.
    for (Watch*& watch : watches)
        if (watch && watch->fd() < 0) {
            watch->close_inherited();
            if (how == Forked::afresh)
                watch = nullptr;
        }
    ::sigprocmask(SIG_SETMASK, &mask_before_watches, nullptr);
    if (how == Forked::afresh) {
        for (int i = 0; i < MOST_HOOKS; ++i)
            hooks[i] = nullptr;
        if (installed)
            put_back_handlers();
        caught_signal = 0;
        suspend_asked = 0;
        continued = 0;
        resized = 0;
        set_broken_pipe(SIG_DFL);
        // Nothing of its own is caught yet: the parent's wake pipe goes.
        for (int& end : wake)
            if (end >= 0) {
                ::close(end);
                end = -1;
            }
        return true;
    }
    return own_wake_after_fork(error);
}

int caught() { return caught_signal; }

bool take_suspend()
{
    bool asked = suspend_asked;
    suspend_asked = 0;
    return asked;
}

bool take_continued()
{
    bool was = continued;
    continued = 0;
    return was;
}

bool take_resized()
{
    bool was = resized;
    resized = 0;
    return was;
}

void stop_here()
{
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &stop, &ours);
    sigset_t set, before;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, &before);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

void die_of(int signo)
{
    call_hooks();
    for (int i = 0; i < MOST_HOOKS; ++i)
        hooks[i] = nullptr;
    if (installed)
        put_back_handlers();
    end_by(signo);
}

void ignore_broken_pipe() { set_broken_pipe(SIG_IGN); }

AbortContainment::AbortContainment()
{
    if (containments++ > 0 || handled[SIGABRT])
        return;
    // Caught even where SIGABRT was ignored: abort() ends the process
    // whatever its action, so a contained stretch needs the handler.
    ::sigaction(SIGABRT, nullptr, &previous[SIGABRT]);
    handled[SIGABRT] = true;
    struct sigaction fault = fault_action();
    ::sigaction(SIGABRT, &fault, nullptr);
}

AbortContainment::~AbortContainment()
{
    if (--containments > 0)
        return;
    abort_jump = nullptr;
    if (!installed && handled[SIGABRT]) {
        ::sigaction(SIGABRT, &previous[SIGABRT], nullptr);
        handled[SIGABRT] = false;
    }
}

sigjmp_buf* contain_aborts(sigjmp_buf* target)
{
    sigjmp_buf* before = abort_jump;
    abort_jump = target;
    return before;
}

sigjmp_buf* abort_target() { return abort_jump; }

void resume_after_abort()
{
    sigset_t abort_signal;
    sigemptyset(&abort_signal);
    sigaddset(&abort_signal, SIGABRT);
    ::sigprocmask(SIG_UNBLOCK, &abort_signal, nullptr);
}

}  // namespace lightbar::signals

namespace lightbar::signals {

void ignore_terminal_stops()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, nullptr);
    ::sigaction(SIGTTIN, &ignore, nullptr);
}

}  // namespace lightbar::signals
