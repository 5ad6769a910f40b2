#include "terminal/outputs.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lightbar::terminal {

OwnedFd::~OwnedFd()
{
    if (fd >= 0)
        ::close(fd);
}

bool open_output_file(const std::string& path, OwnedFd& file, std::string& error)
{
    // Non-blocking: a FIFO with no reader is refused at once (ENXIO)
    // instead of waiting for one, and writes to a full one can be bounded.
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (file.fd >= 0)
        return true;
    error = errno == ENXIO ? "a FIFO with no reader" : std::strerror(errno);
    return false;
}
namespace {

void wait_until_writable(int fd)
{
    pollfd wait = {fd, POLLOUT, 0};
    while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int write_fully(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_writable(fd);  // a non-blocking descriptor that is full
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int read_fully(int fd, std::string& into)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got > 0)
            into.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
            return errno;
    }
}

void FdOutput::flush()
{
    if (pending_.empty())
        return;
    for (Target& target : targets_) {
        if (holding_)
            target.held += pending_;
        else if (target.error == 0)
            target.error = write_fully(target.fd, pending_);
    }
    pending_.clear();
}

void FdOutput::release()
{
    holding_ = false;
    for (Target& target : targets_) {
        if (target.error == 0)
            target.error = write_fully(target.fd, target.held);
        std::string().swap(target.held);
    }
}

void FdOutput::discard()
{
    holding_ = false;
    for (Target& target : targets_)
        std::string().swap(target.held);
}

int FdOutput::error(int fd) const
{
    for (const Target& target : targets_)
        if (target.fd == fd)
            return target.error;
    return 0;
}

}  // namespace lightbar::terminal
