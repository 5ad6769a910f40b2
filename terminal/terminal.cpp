#include "terminal/terminal.h"

#include "host/key_forms.h"
#include "signals/signals.h"
#include "terminal/modes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace lightbar::terminal {
namespace {

// What the screen gets on the way in and on the way out.
constexpr char ENTER_ALTERNATE[] = "\x1b[?1049h";  // save the cursor, switch to the alternate screen
constexpr char LEAVE_ALTERNATE[] = "\x1b[?1049l";  // back to the normal screen and its cursor
constexpr char SAVE_CURSOR[] = "\x1b" "7";         // cursor position and rendition
constexpr char RESTORE_CURSOR[] = "\x1b" "8";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char DEFAULT_RENDITION[] = "\x1b[0m";
// Cursor keys send ESC "[" A..D, the keypad sends its digits.
constexpr const char* KEY_MODES = NORMAL_KEY_MODES;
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

constexpr char CONTROLLING_TERMINAL[] = "/dev/tty";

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
    long write_limit_ms = -1;  // -1: writes wait as long as it takes
};

SavedTerminal saved;
volatile std::sig_atomic_t active = 0;         // 1 between enter() and restore()
long now_ms()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes `bytes` to `fd`, waiting for room on a non-blocking `fd` for at
// most `limit_ms` in all (-1: as long as it takes); a signal that
// interrupts the wait ends it too, so that the way out never hangs on a
// terminal nobody reads.  The one write that does not go through the
// session's loop: it runs in the signal owner's restore hook too.
// Async-signal-safe.
void write_all(int fd, const char* bytes, size_t length)
{
    long limit_ms = saved.write_limit_ms;
    long until = now_ms() + limit_ms;
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
        long left = limit_ms < 0 ? -1 : until - now_ms();
        struct pollfd room = {fd, POLLOUT, 0};
        if (limit_ms >= 0 && left <= 0)
            return;
        if (::poll(&room, 1, static_cast<int>(left)) <= 0)
            return;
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
    // Output is processed as it is written, so the mode may change at once:
    // waiting for a terminal to drain could wait for ever.
    ::tcsetattr(saved.fd, TCSANOW, &saved.mode);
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

// The one restore every way out reaches: the terminal's restore hook.
// Async-signal-safe.
void restore_active()
{
    if (!active)
        return;
    active = 0;
    put_back();
}

}  // namespace

Terminal::~Terminal()
{
    restore();
    if (fd_ >= 0)
        ::close(fd_);
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

namespace {

// The device node of the terminal open on `fd` (which may be /dev/tty, one
// node for every terminal), found by its device number; "" when unknown.
std::string device_node(int fd)
{
    unsigned int number = 0;
    if (::ioctl(fd, TIOCGDEV, &number) != 0)
        return "";
    dev_t device = static_cast<dev_t>(number);
    unsigned int major_number = ::major(device), minor_number = ::minor(device);
    constexpr unsigned int PTY_MAJOR_FIRST = 136, PTY_MAJOR_LAST = 143;
    if (major_number >= PTY_MAJOR_FIRST && major_number <= PTY_MAJOR_LAST)
        return "/dev/pts/" + std::to_string((major_number - PTY_MAJOR_FIRST) * 256 + minor_number);
    std::string link = "/sys/dev/char/" + std::to_string(major_number) + ":" + std::to_string(minor_number);
    char target[256];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return "";
    std::string path(target, static_cast<size_t>(length));
    std::string node = "/dev/" + path.substr(path.rfind('/') + 1);
    struct stat info;
    if (::stat(node.c_str(), &info) != 0 || info.st_rdev != device)
        return "";
    return node;
}

}  // namespace

bool same_terminal(int a, int b)
{
    unsigned int first = 0, second = 0;
    return ::ioctl(a, TIOCGDEV, &first) == 0 && ::ioctl(b, TIOCGDEV, &second) == 0 && first == second;
}

bool Terminal::open_console(long write_limit_ms, std::string& error)
{
    fd_ = ::open(CONTROLLING_TERMINAL, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = std::string(CONTROLLING_TERMINAL) + ": " + std::strerror(errno);
        return false;
    }
    name_ = CONTROLLING_TERMINAL;
    pid_t foreground = ::tcgetpgrp(fd_);
    if (foreground != ::getpgrp()) {
        error = "the console is not in the foreground";
    } else {
        // One session at a time: a lock on the device node itself, which
        // every process that opens this terminal shares.
        std::string node = device_node(fd_);
        if (!node.empty())
            lock_fd_ = ::open(node.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            write_limit_ms_ = write_limit_ms;
            return true;
        }
        error = "the console is in use by another session";
    }
    ::close(fd_);
    fd_ = -1;
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
}

void Terminal::give_up_screen(std::string_view last_words)
{
    if (!entered())
        return;
    saved.leave_length = 0;
    (void)!::write(fd_, last_words.data(), last_words.size());  // non-blocking: room for it, or nothing
}

bool Terminal::open(std::string& error)
{
    fd_ = ::open(CONTROLLING_TERMINAL, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
        name_ = CONTROLLING_TERMINAL;
        return true;
    }
    int reason = errno;
    // No controlling terminal (a new session, say): standard input's own
    // terminal, when it is one, serves as well.
    const char* name = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    if (name)
        fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
        name_ = name;
        return true;
    }
    error = std::string(CONTROLLING_TERMINAL) + ": " + std::strerror(reason);
    return false;
}

bool Terminal::open_on(int fd, const std::string& name, std::string& error)
{
    name_ = name;
    if (!::isatty(fd)) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd_ >= 0)
        return true;
    error = name + ": " + std::strerror(errno);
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
        error = name_ + ": " + std::strerror(fd_ < 0 ? EBADF : errno);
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

    struct termios raw = raw_mode(mode);
    saved.fd = fd_;
    saved.mode = mode;
    saved.raw = raw;
    saved.alternate_screen = options.alternate_screen;
    std::memcpy(saved.arrive, arrive.data(), arrive.size());
    saved.arrive_length = arrive.size();
    saved.refresh = refresh;
    std::memcpy(saved.leave, leave.data(), leave.size());
    saved.leave_length = leave.size();
    saved.write_limit_ms = write_limit_ms_;

    if (!signals::add_restore(restore_active, error))
        return false;
    active = 1;

    if (set_mode(fd_, raw) != 0) {
        error = name_ + ": " + std::strerror(errno);
        saved.leave_length = 0;  // nothing was drawn: only the handlers go back
        restore();
        return false;
    }
    write_all(fd_, arrive.data(), arrive.size());
    return true;
}

session::Verdict Terminal::attend(const std::function<std::string()>& repaint)
{
    using session::Verdict;
    if (signals::caught() || !entered())
        return signals::caught() ? Verdict::end_run : Verdict::go_on;
    bool left = false;
    bool continued = false;
    if (signals::take_suspend()) {
        put_back();  // the terminal exactly as on the way out
        signals::stop_here();
        left = true;
        continued = true;
    }
    if (signals::caught())  // an ending signal sent while stopped
        return Verdict::end_run;
    bool resized = signals::take_resized();
    if (signals::take_continued() || continued) {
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
    } else if (resized) {
        // The terminal may have moved or dropped what was drawn: the
        // screen as the run had drawn it, as after a resume.
        std::string bytes = saved.alternate_screen ? CLEAR_SCREEN : "";
        if (repaint)
            bytes += repaint();
        write_all(saved.fd, bytes.data(), bytes.size());
    }
    return signals::caught() ? Verdict::end_run : Verdict::go_on;
}

void Terminal::restore()
{
    if (!entered())
        return;
    restore_active();
    signals::remove_restore(restore_active);
}

}  // namespace lightbar::terminal
