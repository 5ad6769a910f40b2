/*
 * Sends each of the program's lines either to standard error or, as one datagram, to a system log
 * socket. serve_on() makes the choice by inspecting standard error and the caller's connection,
 * and keeps it in a flag that write_line() reads for each later line. Until serve_on() is called,
 * lines go to standard error.
 */
#include "run/diagnostics.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace lightbar::run::diagnostics {
namespace {

constexpr char DEFAULT_SYSLOG_SOCKET[] = "/dev/log";
constexpr int FACILITY_DAEMON = 3;

bool syslog_wanted = false;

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
    const char* named = std::getenv("LIGHTBAR_SYSLOG_SOCKET");
    std::string path = named && *named ? named : DEFAULT_SYSLOG_SOCKET;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path that would fill it loses the line
    // instead of being cut short.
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
    // The priority is facility times eight plus severity: an error gives 3 * 8 + 3, sent as
    // "<27>", and info gives "<30>".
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

}  // namespace

void serve_on(int connection) { syslog_wanted = stderr_unfit(connection); }

bool to_syslog() { return syslog_wanted; }

void write_line(std::string_view line, Severity severity)
{
    if (syslog_wanted) {
        send_to_syslog(line, severity);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lightbar::run::diagnostics
