#include "serve/first_bytes.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "signals/signals.h"

namespace lightbar::serve {
namespace {

using Clock = std::chrono::steady_clock;

// More than either signature's length: enough to tell.
constexpr size_t LOOKED_AT = 16;

}  // namespace

session::InputDecoder& FirstBytesGuard::ahead_of(session::InputDecoder& next, int in, bool kept)
{
    next_ = &next;
    in_ = in;
    kept_ = kept;
    return *this;
}

bool FirstBytesGuard::decode(std::string_view read, std::string& keys)
{
    if (!looked_ && !read.empty()) {
        looked_ = true;
        if (!caller_.from_balancer && starts_header(read)) {
            refused_ = true;
            return false;
        }
    }
    return next_->decode(read, keys);
}

bool FirstBytesGuard::starts_header(std::string_view read) const
{
    Clock::time_point deadline = Clock::now() + FIRST_BYTES_WAIT;
    for (;;) {
        // What is on the socket: the bytes read with those after them when
        // they were kept there, else only those after them.
        char waiting[LOOKED_AT];
        ssize_t got = ::recv(in_, waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        size_t count = got > 0 ? static_cast<size_t>(got) : 0;
        std::string start = kept_ ? "" : std::string(read);
        start.append(waiting, count);
        Resemblance looks = resembles_proxy_header(start);
        // The caller closed inside a possible signature: no header; its
        // call ends as the session finds the close.
        if (looks != Resemblance::maybe || got == 0)
            return looks == Resemblance::yes;
        if (!more_comes(count, deadline))
            return false;
    }
}

bool FirstBytesGuard::more_comes(size_t waiting, Clock::time_point deadline) const
{
    // The socket wakes its reader only once it holds more than what is
    // there already (bytes looked at stay on it).
    int low = static_cast<int>(waiting) + 1;
    ::setsockopt(in_, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
    struct pollfd watched[2] = {{in_, POLLIN, 0}, {signals::wake_fd(), POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
    int ready = left > 0 ? ::poll(watched, watched[1].fd >= 0 ? 2 : 1, static_cast<int>(left)) : 0;
    int one = 1;
    ::setsockopt(in_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    if (ready <= 0 || (watched[1].fd >= 0 && watched[1].revents != 0))
        return false;
    // A socket that wakes its reader for less than asked (one that is no
    // TCP's) ends the wait: the bytes go on rather than being waited on
    // in a busy loop.
    char more[LOOKED_AT];
    ssize_t now = ::recv(in_, more, sizeof more, MSG_PEEK | MSG_DONTWAIT);
    return now != static_cast<ssize_t>(waiting);
}

}  // namespace lightbar::serve
