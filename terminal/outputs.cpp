/*
 * Sends collected output to its descriptors, with helpers that open, write and read them. flush()
 * gives the pending bytes to each target, which keeps them in its held copy or gets them through
 * send(); release() later sends that copy the same way. Failures are recorded per target, so one
 * dead descriptor does not stop the others.
 */
#include "terminal/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/event_loop.h"

namespace lightbar::terminal {

OwnedFd::~OwnedFd()
{
    if (fd >= 0)
        ::close(fd);
}

int own_nonblocking(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || ::isatty(fd)))
        return -1;
    // Opening through /proc makes a new open file with its own flags, where dup() would share
    // them; fd 1 gives "/proc/self/fd/1". A failed open also returns -1.
    std::string own = "/proc/self/fd/" + std::to_string(fd);
    return ::open(own.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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
int write_fully(int fd, std::string_view bytes)
{
    // The session's write loop, with nothing else to attend to.
    session::EventLoop alone;
    int error = 0;
    return alone.send(fd, false, bytes, std::nullopt, error) == session::EventLoop::Sent::all ? 0 : error;
}

int read_fully(int fd, std::string& into)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        // Bytes read before a failure stay in `into`, also when EAGAIN ends the loop.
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
        else
            send(target, pending_);
    }
    pending_.clear();
}

void FdOutput::send(Target& target, std::string_view bytes)
{
    if (target.error != 0)
        return;
    if (!loop_) {
        target.error = write_fully(target.fd, bytes);
        return;
    }
    int error = 0;
    switch (loop_->send(target.fd, false, bytes, std::nullopt, error)) {
    case session::EventLoop::Sent::all: break;
    // An ending session is not a write error: target.error stays 0, and the unsent rest is not
    // kept.
    case session::EventLoop::Sent::ending: loop_->end(session::SessionEnd::signal); break;
    case session::EventLoop::Sent::timed_out:
    case session::EventLoop::Sent::failed: target.error = error; break;
    }
}

void FdOutput::release()
{
    holding_ = false;
    for (Target& target : targets_) {
        send(target, target.held);
        // Swapping with an empty string gives the memory back, which clear() need not do.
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
    // An `fd` that was never added gives 0 too, just like one without a failure.
    for (const Target& target : targets_)
        if (target.fd == fd)
            return target.error;
    return 0;
}

}  // namespace lightbar::terminal
