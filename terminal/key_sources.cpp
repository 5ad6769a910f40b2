#include "terminal/key_sources.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar::terminal {
namespace {

// Ready bytes are read in pieces of this size.
constexpr size_t READ_SIZE = 4096;

void drain(int fd)
{
    char scratch[64];
    while (::read(fd, scratch, sizeof scratch) > 0) {
    }
}

}  // namespace

const struct timespec* timeout_until(std::optional<PollPacer::Clock::time_point> deadline, struct timespec& into)
{
    if (!deadline)
        return nullptr;
    auto left = std::max(*deadline - PollPacer::Clock::now(), PollPacer::Clock::duration::zero());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    into.tv_sec = static_cast<time_t>(seconds.count());
    into.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    return &into;
}

std::optional<PollPacer::Clock::time_point> PollPacer::deadline() const
{
    if (empty_polls_ < FAST_POLLS)
        return at_once_ ? last_character_ : last_character_ + FIRST_WAIT + STEP * empty_polls_;
    return std::nullopt;
}

FdKeys::FdKeys(int fd, AtInputEnd at_end, long idle_polls)
    : fd_(fd), idle_polls_left_(at_end == AtInputEnd::hang_up ? 0 : idle_polls)
{
}

Poll FdKeys::take()
{
    unsigned char c = static_cast<unsigned char>(queue_[next_++]);
    if (next_ == queue_.size()) {
        queue_.clear();
        next_ = 0;
    }
    if (c != 0)  // a NUL answers "no key" and leaves the pacing as it was
        pacer_.character(queue_arrived_);
    Poll poll;
    poll.character = c;
    return poll;
}

std::optional<PollPacer::Clock::time_point> FdKeys::next_deadline() const
{
    std::optional<Clock::time_point> deadline = pacer_.deadline();
    if (std::optional<Clock::time_point> give_up = dialects_.release_at())
        deadline = deadline ? std::min(*deadline, *give_up) : *give_up;
    if (idle_limit_) {
        Clock::time_point idle_up = last_key_ + *idle_limit_;
        deadline = deadline ? std::min(*deadline, idle_up) : idle_up;
    }
    return deadline;
}

Poll FdKeys::poll()
{
    Poll hang_up;
    hang_up.hang_up = true;
    if (ending_)
        return hang_up;
    if (next_ < queue_.size())
        return take();
    if (!input_ended_) {
        if (!wait_for_input(next_deadline()))
            return hang_up;
        if (next_ < queue_.size())
            return take();
        // Nothing completed a held sequence in time: what its start stands
        // for on its own (a lone ESC), paced as if handed over when it came.
        if (std::optional<Clock::time_point> came = dialects_.release_if_due(Clock::now(), queue_)) {
            queue_arrived_ = *came;
            if (next_ < queue_.size())
                return take();
        }
        if (idle_limit_ && Clock::now() >= last_key_ + *idle_limit_) {
            idle_limit_passed_ = ending_ = true;
            return hang_up;
        }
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

void FdKeys::arrived(std::string_view bytes, Clock::time_point now)
{
    if (decode_) {
        decoded_.clear();
        decode_(bytes, decoded_);
        bytes = decoded_;
    }
    size_t before = queue_.size();
    if (!translate_) {
        queue_.append(bytes);
    } else {
        now = dialects_.feed(bytes, queue_, now);
    }
    if (queue_.size() > before)
        queue_arrived_ = last_key_ = now;
}

bool FdKeys::wait_for_input(std::optional<Clock::time_point> deadline)
{
    for (;;) {
        struct timespec timeout;
        struct pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int ready = ::ppoll(watched, wake_fd_ >= 0 ? 2 : 1, timeout_until(deadline, timeout), nullptr);
        if (ready < 0 && errno != EINTR) {
            input_ended_ = true;
            return true;
        }
        if (wake_fd_ >= 0 && (ready < 0 || (watched[1].revents & POLLIN))) {
            drain(wake_fd_);
            if (attend_ && attend_()) {
                ending_ = true;
                return false;
            }
            continue;  // dealt with: the wait goes on to its deadline
        }
        if (ready == 0)
            return true;  // the deadline passed with nothing
        if (ready < 0)
            continue;  // a signal with nothing to attend to
        char buffer[READ_SIZE];
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count > 0) {
            arrived(std::string_view(buffer, static_cast<size_t>(count)), Clock::now());
            return true;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        input_ended_ = true;  // end of file, or the terminal is gone (EIO)
        return true;
    }
}

}  // namespace lightbar::terminal
