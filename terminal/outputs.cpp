#include "terminal/outputs.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lightbar::terminal {
namespace {

void wait_until_writable(int fd)
{
    pollfd wait = {fd, POLLOUT, 0};
    while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

void FdOutput::flush()
{
    if (pending_.empty())
        return;
    for (Target& target : targets_) {
        const char* bytes = pending_.data();
        size_t left = pending_.size();
        while (left > 0 && target.error == 0) {
            ssize_t written = ::write(target.fd, bytes, left);
            if (written < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    wait_until_writable(target.fd);  // a non-blocking descriptor that is full
                else if (errno != EINTR)
                    target.error = errno;
                continue;
            }
            bytes += written;
            left -= static_cast<size_t>(written);
        }
    }
    pending_.clear();
}

int FdOutput::error(int fd) const
{
    for (const Target& target : targets_)
        if (target.fd == fd)
            return target.error;
    return 0;
}

}  // namespace lightbar::terminal
