// Key sources that read the user's characters from a file descriptor: the
// controlling terminal of an interactive run, or standard input of a
// scripted one.
//
// The plug-in counts polls as its only clock (1000 empty polls after ESC
// decide a lone ESC), so the host paces the empty polls in time.  The pacing
// works on absolute deadlines counted from the last character received: the
// first empty poll after a character may wait FIRST_WAIT, each further one
// STEP more, for FAST_POLLS polls (so 1000 polls last about 140 ms); after
// that each empty poll waits up to IDLE_WAIT, which keeps a waiting run far
// below 1% of a core.  A character that arrives during a wait ends the wait
// at once and answers that poll.  The long first wait is the one poll the
// plug-in gives the final letter after ESC "[": a sequence whose bytes arrive
// in two pieces (a pipe refilled, a slow link) still decodes.
#pragma once

#include <chrono>
#include <csignal>

#include "platform/host_services.h"

namespace lightbar::terminal {

class PollPacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::microseconds FIRST_WAIT{40000};
    static constexpr std::chrono::microseconds STEP{100};
    static constexpr long FAST_POLLS = 2000;
    static constexpr std::chrono::microseconds IDLE_WAIT{20000};

    explicit PollPacer(Clock::time_point start = Clock::now()) : last_character_(start) {}

    // The latest time at which the next empty poll is to answer.
    Clock::time_point deadline(Clock::time_point now) const;
    void character(Clock::time_point now)
    {
        last_character_ = now;
        empty_polls_ = 0;
    }
    void empty_poll() { ++empty_polls_; }

private:
    Clock::time_point last_character_;
    long empty_polls_ = 0;
};

// What a source does when its input ends.
enum class AtInputEnd {
    hang_up,               // at once (a terminal that is gone)
    idle_then_hang_up,     // after `idle_polls` more empty polls (a script)
};

class FdKeys : public KeySource {
public:
    // Reads from `fd`, which stays open and owned by the caller.  In a
    // script a NUL byte answers one poll with "no key" at once.
    FdKeys(int fd, AtInputEnd at_end, long idle_polls = 2000);

    // Hang up at the next poll once `*flag` is non-zero (a signal caught).
    void stop_when(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }

    Poll poll() override;

    bool input_ended() const { return input_ended_; }

private:
    bool stopped() const { return stop_flag_ && *stop_flag_ != 0; }
    // Reads what is waiting into the buffer, waiting for it until `deadline`.
    // False when nothing came in time.
    bool fill(PollPacer::Clock::time_point deadline);
    Poll take();

    int fd_;
    [[maybe_unused]] AtInputEnd at_end_;
    long idle_polls_left_;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
    PollPacer pacer_;
    bool input_ended_ = false;
    unsigned char buffer_[4096];
    size_t next_ = 0;
    size_t end_ = 0;
};

}  // namespace lightbar::terminal
