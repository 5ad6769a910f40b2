#include "terminal/outputs.h"

#include <unistd.h>

#include <cerrno>

namespace lightbar::terminal {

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
                if (errno != EINTR && errno != EAGAIN)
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
