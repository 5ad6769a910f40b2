#include "terminal/serial_line.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "signals/signals.h"
#include "terminal/modes.h"

namespace lightbar::terminal {
namespace {

// The line's mode, in static storage for its restore hook.
int line_fd = -1;
struct termios saved_mode {};
volatile std::sig_atomic_t raw = 0;

// Async-signal-safe.
void put_back()
{
    if (!raw)
        return;
    raw = 0;
    int saved_errno = errno;
    // Output is processed as it is written: no wait for a line that may
    // never drain.
    ::tcsetattr(line_fd, TCSANOW, &saved_mode);
    errno = saved_errno;
}

}  // namespace

bool SerialLine::enter(int fd, std::string& error)
{
    if (::tcgetattr(fd, &saved_mode) != 0) {
        error = std::strerror(errno);
        return false;
    }
    struct termios mode = raw_mode(saved_mode);
    mode.c_cflag |= CLOCAL | CREAD;  // no modem control lines needed to read
    if (!signals::add_restore(put_back, error))
        return false;
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
        error = std::strerror(errno);
        signals::remove_restore(put_back);
        return false;
    }
    line_fd = fd;
    raw = 1;
    return true;
}

void SerialLine::restore()
{
    if (!raw)
        return;
    put_back();
    signals::remove_restore(put_back);
}

}  // namespace lightbar::terminal
