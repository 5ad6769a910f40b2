#include "session/event_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar::session {

const struct timespec* timeout_until(std::optional<Clock::time_point> deadline, struct timespec& into)
{
    if (!deadline)
        return nullptr;
    // A deadline already past becomes zero, so the poll returns at once; 1.5 seconds left becomes
    // tv_sec 1 and tv_nsec 500000000.
    auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    into.tv_sec = static_cast<time_t>(seconds.count());
    into.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    return &into;
}

Verdict EventLoop::attend()
{
    char scratch[64];
    // Draining comes before the callback: a byte written while the callback runs stays in the
    // descriptor and wakes the next poll. The descriptor must be non-blocking, or the last read
    // would hang.
    while (::read(wake_fd_, scratch, sizeof scratch) > 0) {
    }
    return attend_ ? attend_() : Verdict::go_on;
}

EventLoop::Ready EventLoop::await(bool keys, int writable, std::optional<Clock::time_point> deadline,
                                  struct pollfd* more, size_t count_more)
{
    Ready ready;
    count_more = std::min(count_more, MOST_MORE);
    for (;;) {
        // Negative descriptors are skipped.
        struct pollfd watched[4 + MOST_MORE] = {{keys ? input_fd_ : -1, POLLIN, 0},
                                                {wake_fd_, POLLIN, 0},
                                                {keys ? console_fd_ : -1, POLLIN, 0},
                                                {writable, POLLOUT, 0}};
        for (size_t i = 0; i < count_more; ++i)
            watched[4 + i] = {more[i].fd, more[i].events, 0};
        struct timespec timeout;
        int count = ::ppoll(watched, 4 + count_more, timeout_until(deadline, timeout), nullptr);
        if (count < 0 && errno != EINTR) {
            ready.failed = true;
            return ready;
        }
        if (wake_fd_ >= 0 && (count < 0 || (watched[1].revents & POLLIN))) {
            if (attend() == Verdict::end_run) {
                ready.ending = true;
                return ready;
            }
            continue;  // dealt with: the wait goes on to its deadline
        }
        if (count < 0)
            continue;  // a signal with nothing to attend to
        ready.input = watched[0].revents != 0;
        ready.console = watched[2].revents != 0;
        ready.writable = watched[3].revents != 0;
        for (size_t i = 0; i < count_more; ++i)
            more[i].revents = watched[4 + i].revents;
        return ready;  // something ready, or the deadline passed
    }
}

EventLoop::Ready EventLoop::wait(std::optional<Clock::time_point> deadline) { return await(true, -1, deadline); }

EventLoop::Ready EventLoop::wait(std::optional<Clock::time_point> deadline, struct pollfd* more, size_t count)
{
    return await(true, -1, deadline, more, count);
}

EventLoop::Sent EventLoop::send(int fd, bool socket, std::string_view bytes, std::optional<Clock::duration> timeout,
                                int& error)
{
    std::optional<Clock::time_point> blocked_until;
    while (!bytes.empty()) {
        ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            blocked_until.reset();
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The reader is not reading: wait for room, for a while.
            if (timeout && !blocked_until)
                blocked_until = Clock::now() + *timeout;
            Ready ready = await(false, fd, blocked_until);
            if (ready.ending)
                return Sent::ending;
            if (!ready.writable && blocked_until && Clock::now() >= *blocked_until)
                return Sent::timed_out;
            continue;
        }
        error = written < 0 ? errno : EIO;
        return Sent::failed;
    }
    return Sent::all;
}

}  // namespace lightbar::session
