/*
 * Writes log lines to standard error, or to the system log's datagram socket when standard error
 * cannot serve. The choice is made once, in the constructor, and holds for the sink's life; the
 * socket, by contrast, is made again by line() whenever it is missing. No failure is reported: a
 * line that cannot be delivered is dropped.
 */
#include "serve/log_sink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lightbar::serve {
namespace {

// Standard error is a connection, or is not open for writing at all (as
// the lightbar program leaves a descriptor it found closed: /dev/null,
// opened for reading only).
bool standard_error_unusable()
{
    int flags = ::fcntl(2, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
        return true;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(2, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return false;  // not a socket
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    // A socket without a peer fails here, and so counts as usable.
    return ::getpeername(2, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
}

// Facility "daemon", severity "info".
constexpr int SYSLOG_PRIORITY = 3 * 8 + 6;

}  // namespace

bool lines_go_to_syslog()
{
    // systemd sets JOURNAL_STREAM when it ties a service's output to the journal; that stream is
    // itself a connected socket, so without this test it would be taken for unusable.
    const char* journal = std::getenv("JOURNAL_STREAM");
    return !(journal && *journal) && standard_error_unusable();
}

std::string syslog_socket_path(const std::string& named)
{
    if (!named.empty())
        return named;
    const char* variable = std::getenv(SYSLOG_SOCKET_VARIABLE);
    return variable && *variable ? variable : "/dev/log";
}

LogSink::LogSink(const std::string& syslog_socket)
{
    syslog_ = lines_go_to_syslog();
    if (!syslog_)
        return;
    path_ = syslog_socket_path(syslog_socket);
    connect_syslog();
}

LogSink::~LogSink()
{
    if (socket_ >= 0)
        ::close(socket_);
}

void LogSink::connect_syslog()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero too, which the copy below includes.
    if (path_.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    socket_ = fd;
}

void LogSink::line(const std::string& text)
{
    if (!syslog_) {
        std::string whole = "lightbar: " + text + "\n";
        ssize_t written;
        do
            written = ::write(2, whole.data(), whole.size());
        while (written < 0 && errno == EINTR);
        return;
    }
    // The priority works out as 30, so a message starts "<30>lightbar[pid]: ".
    std::string message = "<" + std::to_string(SYSLOG_PRIORITY) + ">lightbar[" + std::to_string(::getpid()) +
                          "]: " + text;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (socket_ < 0)
            connect_syslog();
        if (socket_ < 0)
            return;
        // A full queue (EAGAIN) loses the line rather than holding up the caller.
        if (::send(socket_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno == EAGAIN)
            return;
        // The log's socket went away (the logger restarted): connect afresh, once.
        ::close(socket_);
        socket_ = -1;
    }
}

}  // namespace lightbar::serve
