#include "terminal/terminal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace lightbar::terminal {
namespace {

// Signals whose default action ends the process and which come from
// outside: the run notices them at its next key poll and ends in order.
// The real-time signals join them at enter().
constexpr int ENDING_SIGNALS[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
};
// Signals of a fault in this process: the terminal is put back at once and
// the signal takes its course.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

constexpr int SIGNAL_SLOTS = 65;  // signal numbers 1 to 64

// What the screen gets on the way in and on the way out.
constexpr char ENTER_ALTERNATE[] = "\x1b[?1049h";  // save the cursor, switch to the alternate screen
constexpr char LEAVE_ALTERNATE[] = "\x1b[?1049l";  // back to the normal screen and its cursor
constexpr char SAVE_CURSOR[] = "\x1b" "7";         // cursor position and rendition
constexpr char RESTORE_CURSOR[] = "\x1b" "8";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char DEFAULT_RENDITION[] = "\x1b[0m";
constexpr char CLEAR_SCREEN[] = "\x1b[0m\x1b[H\x1b[2J";
// Cursor keys send ESC "[" A..D, the keypad sends its digits.
constexpr char KEY_MODES[] = "\x1b[?1l\x1b>";
// Everything an item's text can change, back to a terminal's defaults.
// Origin mode and the scroll region move the cursor home, so this comes
// before the cursor is put back.
constexpr char MODES_RESET[] =
    "\x1b[4l"      // replace mode, not insert
    "\x1b[?7h"     // auto-wrap at the right margin
    "\x1b[?6l"     // cursor positions count from the screen's corner
    "\x1b[r"       // the scroll region is the whole screen
    "\x1b[?1l\x1b>"  // normal cursor keys, numeric keypad
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l"  // no mouse reports
    "\x1b[?1005l\x1b[?1006l\x1b[?1015l"                   // in no encoding
    "\x1b[?1004l"  // no focus reports
    "\x1b[?2004l"  // no bracketed paste
    "\x1b[0m";     // default rendition

// The state a restore needs, in static storage for the signal handlers.
struct SavedTerminal {
    int fd = -1;
    struct termios mode {};
    struct termios raw {};
    bool alternate_screen = true;
    char arrive[64] = {};
    size_t arrive_length = 0;
    std::string refresh;  // the screen's modes again, without entering it anew
    char leave[512] = {};
    size_t leave_length = 0;
    bool handled[SIGNAL_SLOTS] = {};
    struct sigaction previous[SIGNAL_SLOTS] {};
};

SavedTerminal saved;
volatile std::sig_atomic_t active = 0;         // 1 between enter() and restore()
volatile std::sig_atomic_t caught = 0;         // the first ending signal caught, or 0
volatile std::sig_atomic_t suspend_asked = 0;  // SIGTSTP caught
volatile std::sig_atomic_t continued = 0;      // SIGCONT caught
int wake[2] = {-1, -1};                        // a byte in it: a signal to attend to
bool exit_hook_installed = false;

void write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // the terminal is gone: nothing more can be done
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void poke_wake()
{
    if (wake[1] >= 0) {
        char byte = 1;
        (void)!::write(wake[1], &byte, 1);  // full: a wake is pending anyway
    }
}


// tcsetattr, again after a signal handler ran (SIGCONT, say) meanwhile.
int set_mode(int fd, const struct termios& mode)
{
    int result;
    while ((result = ::tcsetattr(fd, TCSANOW, &mode)) != 0 && errno == EINTR) {
    }
    return result;
}

// Screen first, then mode: the leaving sequence is written while output
// processing is still as raw mode set it.  Async-signal-safe.
void put_back()
{
    int saved_errno = errno;
    write_all(saved.fd, saved.leave, saved.leave_length);
    ::tcsetattr(saved.fd, TCSADRAIN, &saved.mode);
    errno = saved_errno;
}

// Raw mode and the screen as the run has them.  Async-signal-safe.
void set_up()
{
    set_mode(saved.fd, saved.raw);
    write_all(saved.fd, saved.arrive, saved.arrive_length);
}

// Raw mode and the screen's modes again, on a screen the run never left
// (a stop it did not ask for): entering the alternate screen a second time
// would save the cursor anew, and the way out would go back to that.
void set_up_again()
{
    set_mode(saved.fd, saved.raw);
    write_all(saved.fd, saved.refresh.data(), saved.refresh.size());
}

void put_back_handlers()
{
    for (int signo = 1; signo < SIGNAL_SLOTS; ++signo) {
        if (saved.handled[signo])
            ::sigaction(signo, &saved.previous[signo], nullptr);
        saved.handled[signo] = false;
    }
}

// The one restore every way out reaches.
void restore_active()
{
    if (!active)
        return;
    active = 0;
    put_back();
    put_back_handlers();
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

void on_signal(int signo)
{
    int saved_errno = errno;
    if (signo == SIGTSTP) {
        suspend_asked = 1;
    } else if (signo == SIGCONT) {
        continued = 1;
    } else if (caught == 0) {
        caught = signo;  // the key poll sees it and the run ends in order
    } else {
        // A second signal: the run did not end in order (it may be stuck in
        // a write); put the terminal back from here and leave.
        if (active)
            put_back();
        end_by(signo);
    }
    poke_wake();
    errno = saved_errno;
}

// A fault (or abort()): the terminal goes back at once, then the signal
// takes its course.  Sent by another process, it ends this one by its
// default action, with no core file.  A real fault happens again when this
// returns, and abort()'s signal is raised again, under the action the
// signal had before (the default, or a sanitizer's report).
void on_fault(int signo, siginfo_t* info, void*)
{
    if (active)
        put_back();
    bool sent = info == nullptr || info->si_code <= 0;
    if (sent && (info == nullptr || info->si_pid != ::getpid()))
        end_by(signo);
    ::sigaction(signo, &saved.previous[signo], nullptr);
    saved.handled[signo] = false;
    if (sent)
        ::raise(signo);  // delivered once this handler returns
}

// Installs `handler` for `signo` unless the signal was ignored when the run
// began (as nohup leaves SIGHUP, or as this program leaves SIGPIPE).
void handle(int signo, const struct sigaction& action)
{
    struct sigaction previous {};
    ::sigaction(signo, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO))
        return;
    saved.previous[signo] = previous;
    saved.handled[signo] = true;
    ::sigaction(signo, &action, nullptr);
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

    struct sigaction fault {};
    fault.sa_sigaction = on_fault;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO;
    for (int signo : FAULT_SIGNALS)
        handle(signo, fault);
}

bool open_wake_pipe()
{
    return wake[0] >= 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
}

// Stops the process as SIGTSTP's default action would; returns once it
// has been continued.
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

}  // namespace

Terminal::~Terminal()
{
    restore();
    if (fd_ >= 0)
        ::close(fd_);
}

bool Terminal::open(std::string& error)
{
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0)
        return true;
    int reason = errno;
    // No controlling terminal (a new session, say): standard input's own
    // terminal, when it is one, serves as well.
    const char* name = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    if (name)
        fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0)
        return true;
    error = std::string("/dev/tty: ") + std::strerror(reason);
    return false;
}

bool Terminal::open_on(int fd, std::string& error)
{
    if (!::isatty(fd)) {
        error = std::string("standard output: ") + std::strerror(errno);
        return false;
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd_ >= 0)
        return true;
    error = std::string("standard output: ") + std::strerror(errno);
    return false;
}

bool Terminal::entered() const { return active && saved.fd == fd_; }

int Terminal::wake_fd() const { return wake[0]; }

bool Terminal::enter(const TerminalOptions& options, std::string& error)
{
    if (active) {
        error = "the terminal is already in use";
        return false;
    }
    struct termios mode;
    if (fd_ < 0 || ::tcgetattr(fd_, &mode) != 0) {
        error = std::string("/dev/tty: ") + std::strerror(fd_ < 0 ? EBADF : errno);
        return false;
    }
    if (!open_wake_pipe()) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    std::string arrive, leave;
    arrive += options.alternate_screen ? ENTER_ALTERNATE : SAVE_CURSOR;
    std::string refresh;
    if (options.hide_cursor)
        refresh += HIDE_CURSOR;
    refresh += KEY_MODES;
    arrive += refresh;
    leave += MODES_RESET;
    if (options.alternate_screen) {
        leave += LEAVE_ALTERNATE;
    } else {
        leave += RESTORE_CURSOR;
        leave += DEFAULT_RENDITION;
    }
    if (options.hide_cursor)
        leave += SHOW_CURSOR;

    // Raw: no echo, no line editing, no signal keys, no flow control, no
    // translation of CR or NL in either direction; a read returns each byte.
    struct termios raw = mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    saved.fd = fd_;
    saved.mode = mode;
    saved.raw = raw;
    saved.alternate_screen = options.alternate_screen;
    std::memcpy(saved.arrive, arrive.data(), arrive.size());
    saved.arrive_length = arrive.size();
    saved.refresh = refresh;
    std::memcpy(saved.leave, leave.data(), leave.size());
    saved.leave_length = leave.size();
    caught = 0;
    suspend_asked = 0;
    continued = 0;

    install_handlers();
    if (!exit_hook_installed) {
        std::atexit(restore_active);
        exit_hook_installed = true;
    }
    active = 1;

    if (set_mode(fd_, raw) != 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        saved.leave_length = 0;  // nothing was drawn: only the handlers go back
        restore_active();
        return false;
    }
    write_all(fd_, arrive.data(), arrive.size());
    return true;
}

bool Terminal::attend(const std::function<std::string()>& repaint)
{
    if (caught || !entered())
        return caught != 0;
    bool left = false;
    if (suspend_asked) {
        suspend_asked = 0;
        put_back();  // the terminal exactly as on the way out
        stop_here();
        left = true;
        continued = 1;
    }
    if (caught)  // an ending signal sent while stopped
        return true;
    if (continued) {
        continued = 0;
        // The shell had the terminal meanwhile: raw mode and the screen
        // again, then the screen as the run had drawn it.
        if (left)
            set_up();
        else
            set_up_again();
        std::string bytes = saved.alternate_screen ? CLEAR_SCREEN : "";
        if (repaint)
            bytes += repaint();
        write_all(saved.fd, bytes.data(), bytes.size());
    }
    return caught != 0;
}

void Terminal::restore()
{
    if (entered())
        restore_active();
}

int Terminal::caught_signal() { return caught; }

void Terminal::die_of(int signo)
{
    restore_active();
    end_by(signo);
}

}  // namespace lightbar::terminal
