#include "run/diagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "serve/log_sink.h"
#include "session/event_loop.h"
#include "signals/signals.h"
#include "terminal/outputs.h"

namespace lightbar::run::diagnostics {
namespace {

constexpr int FACILITY_DAEMON = 3;

bool syslog_wanted = false;
// Set in a caller's process of the listener: its rule and socket hold.
bool listener_rule = false;
std::string syslog_path;
// How long a line may wait for standard error in a served run; none: as
// long as it takes.
std::optional<std::chrono::milliseconds> line_timeout;

// Standard error is closed (main() leaves /dev/null open for reading in
// its place), or the very socket of the caller.
bool stderr_unfit(int connection)
{
    struct stat err {};
    int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(STDERR_FILENO, &err) != 0)
        return true;
    struct stat conn {};
    // Descriptor numbers differ after a dup, so the caller's socket is recognised by device and
    // inode; with no connection (-1) only the checks above decide.
    return connection >= 0 && ::fstat(connection, &conn) == 0 && S_ISSOCK(err.st_mode) &&
           err.st_dev == conn.st_dev && err.st_ino == conn.st_ino;
}

void send_to_syslog(std::string_view line, Severity severity)
{
    std::string path = listener_rule ? syslog_path : serve::syslog_socket_path("");
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    constexpr std::string_view OWN_PREFIX = "lightbar: ";  // the log's tag names the program already
    if (line.substr(0, OWN_PREFIX.size()) == OWN_PREFIX)
        line.remove_prefix(OWN_PREFIX.size());
    std::string datagram = "<" + std::to_string(FACILITY_DAEMON * 8 + static_cast<int>(severity)) + ">" + stamp +
                           " lightbar[" + std::to_string(::getpid()) + "]: " + std::string(line);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // A log that is not there, or full, loses the line: it never holds the run.
    (void)!::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// Waits until `fd` has room, at most until `deadline`; false when it
// passed first or a signal ends the run.  The wake pipe of caught signals
// is looked at, never read: the run's own loop reads it and attends to
// what it says.
bool room_before(int fd, session::Clock::time_point deadline)
{
    int wake = signals::wake_fd();
    for (;;) {
        if (signals::caught())
            return false;
        struct pollfd watched[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        struct timespec timeout;
        int count = ::ppoll(watched, 2, session::timeout_until(deadline, timeout), nullptr);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        if (watched[0].revents)
            return true;
        if (watched[1].revents)
            wake = -1;  // a signal that does not end the run: the wait goes on without the pipe
    }
}

// Writes `text` to standard error without blocking past `timeout`; what
// does not fit in time is dropped.
void write_bounded(const std::string& text, std::chrono::milliseconds timeout)
{
    int own = terminal::own_nonblocking(STDERR_FILENO);
    int fd = own >= 0 ? own : STDERR_FILENO;
    struct stat err {};
    if (::fstat(fd, &err) != 0 || (own < 0 && ::isatty(fd)))
        return;  // a terminal that cannot be had without blocking
    bool socket = S_ISSOCK(err.st_mode);
    // A pipe the process may not open again (it was made by the listener
    // before it became its user) is written without waiting, write by write.
    bool nowait = own < 0 && S_ISFIFO(err.st_mode);
    session::Clock::time_point deadline = session::Clock::now() + timeout;
    std::string_view left = text;
    while (!left.empty()) {
        struct iovec piece = {const_cast<char*>(left.data()), left.size()};
        ssize_t written = socket   ? ::send(fd, left.data(), left.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : nowait ? ::pwritev2(fd, &piece, 1, -1, RWF_NOWAIT)
                                   : ::write(fd, left.data(), left.size());
        if (written < 0 && nowait && errno == EOPNOTSUPP) {
            nowait = false;  // a kernel without it for pipes: the write as it always was
            continue;
        }
        if (written > 0) {
            left.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && room_before(fd, deadline))
            continue;
        break;
    }
    if (own >= 0)
        ::close(own);
}

}  // namespace

void serve_on(int connection, std::chrono::milliseconds write_timeout)
{
    if (!listener_rule)
        syslog_wanted = stderr_unfit(connection);
    line_timeout = write_timeout;
}

void follow_listener(const std::string& syslog_socket)
{
    listener_rule = true;
    syslog_wanted = serve::lines_go_to_syslog();
    syslog_path = serve::syslog_socket_path(syslog_socket);
}

bool to_syslog() { return syslog_wanted; }

void write_line(std::string_view line, Severity severity)
{
    if (syslog_wanted) {
        send_to_syslog(line, severity);
        return;
    }
    std::string text(line);
    text += '\n';
    if (line_timeout) {
        write_bounded(text, *line_timeout);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lightbar::run::diagnostics
