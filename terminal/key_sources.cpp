#include "terminal/key_sources.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar::terminal {

PollPacer::Clock::time_point PollPacer::deadline(Clock::time_point now) const
{
    if (empty_polls_ < FAST_POLLS)
        return last_character_ + FIRST_WAIT + STEP * empty_polls_;
    return now + IDLE_WAIT;
}

FdKeys::FdKeys(int fd, AtInputEnd at_end, long idle_polls)
    : fd_(fd), at_end_(at_end), idle_polls_left_(at_end == AtInputEnd::hang_up ? 0 : idle_polls)
{
}

Poll FdKeys::take()
{
    unsigned char c = buffer_[next_++];
    if (c != 0)  // a NUL answers "no key" and leaves the pacing as it was
        pacer_.character(PollPacer::Clock::now());
    Poll poll;
    poll.character = c;
    return poll;
}

Poll FdKeys::poll()
{
    Poll hang_up;
    hang_up.hang_up = true;
    if (stopped())
        return hang_up;
    if (next_ < end_)
        return take();
    if (!input_ended_) {
        if (fill(pacer_.deadline(PollPacer::Clock::now())))
            return take();
        if (stopped())
            return hang_up;
        if (!input_ended_) {
            pacer_.empty_poll();
            return {};
        }
    }
    // The input has ended: a script still gets its idle polls, answered at
    // once, so that a pending ESC wait completes.
    if (idle_polls_left_ > 0) {
        --idle_polls_left_;
        return {};
    }
    return hang_up;
}

bool FdKeys::fill(PollPacer::Clock::time_point deadline)
{
    for (;;) {
        auto left = std::max(deadline - PollPacer::Clock::now(), PollPacer::Clock::duration::zero());
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        struct timespec timeout;
        timeout.tv_sec = static_cast<time_t>(seconds.count());
        timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        struct pollfd watched = {fd_, POLLIN, 0};
        int ready = ::ppoll(&watched, 1, &timeout, nullptr);
        if (ready == 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR && !stopped())
                continue;
            if (errno != EINTR)
                input_ended_ = true;
            return false;
        }
        ssize_t count = ::read(fd_, buffer_, sizeof buffer_);
        if (count > 0) {
            next_ = 0;
            end_ = static_cast<size_t>(count);
            return true;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (stopped())
                return false;
            continue;
        }
        input_ended_ = true;  // end of file, or the terminal is gone (EIO)
        return false;
    }
}

}  // namespace lightbar::terminal
