#include "terminal/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lightbar::terminal {
namespace {

// The signals after which the terminal must not stay raw.
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];

// What the screen gets on the way in and on the way out.
constexpr char ENTER_ALTERNATE[] = "\x1b[?1049h";  // save the cursor, switch to the alternate screen
constexpr char LEAVE_ALTERNATE[] = "\x1b[?1049l";  // back to the normal screen and its cursor
constexpr char SAVE_CURSOR[] = "\x1b" "7";         // cursor position and rendition
constexpr char RESTORE_CURSOR[] = "\x1b" "8";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char DEFAULT_RENDITION[] = "\x1b[0m";

// The state a restore needs, in static storage for the signal handlers.
struct SavedTerminal {
    int fd = -1;
    struct termios mode {};
    char leave[64] = {};
    size_t leave_length = 0;
    struct sigaction previous[SIGNAL_COUNT] {};
    struct sigaction previous_abort {};
};

SavedTerminal saved;
volatile std::sig_atomic_t active = 0;  // 1 between enter() and restore()
volatile std::sig_atomic_t caught = 0;  // the first signal caught, or 0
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

// Screen first, then mode: the leaving sequence is written while output
// processing is still as raw mode set it.  Async-signal-safe.
void put_back()
{
    int saved_errno = errno;
    write_all(saved.fd, saved.leave, saved.leave_length);
    ::tcsetattr(saved.fd, TCSANOW, &saved.mode);
    errno = saved_errno;
}

// The one restore every way out reaches.
void restore_active()
{
    if (!active)
        return;
    active = 0;
    put_back();
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
        ::sigaction(HANDLED_SIGNALS[i], &saved.previous[i], nullptr);
    ::sigaction(SIGABRT, &saved.previous_abort, nullptr);
}

// A library that gives up calls abort(), which ends the process as soon as
// this returns: the terminal is put back on the way out.
void on_abort(int)
{
    if (active)
        put_back();
}

void on_signal(int signo)
{
    if (caught == 0) {
        caught = signo;  // the key poll sees it and the run ends in order
        return;
    }
    // A second signal: the run did not end in order (it may be stuck in a
    // write); put the terminal back from here and leave.
    if (active)
        put_back();
    ::_exit(128 + signo);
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

    std::string arrive, leave;
    arrive += options.alternate_screen ? ENTER_ALTERNATE : SAVE_CURSOR;
    if (options.hide_cursor)
        arrive += HIDE_CURSOR;
    leave += DEFAULT_RENDITION;
    if (options.alternate_screen) {
        leave += LEAVE_ALTERNATE;
    } else {
        leave += RESTORE_CURSOR;
        leave += DEFAULT_RENDITION;
    }
    if (options.hide_cursor)
        leave += SHOW_CURSOR;

    saved.fd = fd_;
    saved.mode = mode;
    std::memcpy(saved.leave, leave.data(), leave.size());
    saved.leave_length = leave.size();
    caught = 0;

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signo : HANDLED_SIGNALS)
        sigaddset(&action.sa_mask, signo);
    action.sa_flags = 0;  // no SA_RESTART: a waiting poll returns at once
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
        ::sigaction(HANDLED_SIGNALS[i], &action, &saved.previous[i]);
    struct sigaction abort_action {};
    abort_action.sa_handler = on_abort;
    sigemptyset(&abort_action.sa_mask);
    ::sigaction(SIGABRT, &abort_action, &saved.previous_abort);
    if (!exit_hook_installed) {
        std::atexit(restore_active);
        exit_hook_installed = true;
    }
    active = 1;

    // Raw: no echo, no line editing, no signal keys, no flow control, no
    // translation of CR or NL in either direction; a read returns each byte.
    struct termios raw = mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        saved.leave_length = 0;  // nothing was drawn: only the handlers go back
        restore_active();
        return false;
    }
    write_all(fd_, arrive.data(), arrive.size());
    return true;
}

void Terminal::restore()
{
    if (entered())
        restore_active();
}

int Terminal::caught_signal() { return caught; }

const volatile std::sig_atomic_t* Terminal::signal_flag() { return &caught; }

void Terminal::die_of(int signo)
{
    restore_active();
    ::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    if (signo != SIGQUIT)  // its default action would also dump core
        ::raise(signo);
    ::_exit(128 + signo);
}

}  // namespace lightbar::terminal
