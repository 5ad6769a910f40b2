// Key sources that read the user's characters from a file descriptor: the
// controlling terminal of an interactive run, standard input of a scripted
// one, or a connection.
//
// The plug-in counts polls as its only clock (1000 empty polls after ESC
// decide a lone ESC), so the host paces the empty polls in time.  The pacing
// works on absolute deadlines counted from the last character received: the
// first empty poll after a character may wait FIRST_WAIT, each further one
// STEP more (so the 1000 polls after ESC last ESC_WAIT, about 140 ms), for
// FAST_POLLS polls in a row; after that nothing is pending and the poll
// blocks until input (or a signal) arrives, so that an idle run does not
// wake at all.  A character that arrives during a wait ends the wait at once
// and answers that poll.  The long first wait is the one poll the plug-in
// gives the final letter after ESC "[": a sequence whose bytes arrive in two
// pieces (a pipe refilled, a slow link) still decodes.
//
// With the key dialects translated (interactive runs), the start of a key
// sequence is held until it is complete or ESC_WAIT has passed since its
// ESC arrived, so the plug-in never waits for the rest of a sequence: the
// empty polls then answer at once (FAST_POLLS of them, then the poll
// blocks).  A held lone ESC is handed over after ESC_WAIT, and the
// plug-in's 1000 polls after it answer at once: the Escape key comes back
// after about ESC_WAIT, as it does untranslated.
#pragma once

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "session/key_dialects.h"

namespace lightbar::terminal {

class PollPacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::microseconds FIRST_WAIT{40000};
    static constexpr std::chrono::microseconds STEP{100};
    static constexpr long FAST_POLLS = 2000;
    // How long the plug-in's wait after ESC (1000 empty polls) lasts.
    static constexpr std::chrono::microseconds ESC_WAIT = FIRST_WAIT + STEP * 1000;

    explicit PollPacer(Clock::time_point start = Clock::now()) : last_character_(start) {}

    // The fast polls answer at once instead of waiting their steps (for
    // input whose key sequences arrive whole).
    void answer_at_once(bool on) { at_once_ = on; }

    // The latest time at which the next empty poll is to answer; none once
    // FAST_POLLS empty polls in a row have passed: then the poll may wait
    // for input for as long as it takes.
    std::optional<Clock::time_point> deadline() const;
    void character(Clock::time_point arrived)
    {
        last_character_ = arrived;
        empty_polls_ = 0;
    }
    void empty_poll() { ++empty_polls_; }

private:
    Clock::time_point last_character_;
    long empty_polls_ = 0;
    bool at_once_ = false;
};

// What is left of the wait until `deadline`, as ppoll takes it, written
// into `into`; null (wait for ever) when there is no deadline.
const struct timespec* timeout_until(std::optional<PollPacer::Clock::time_point> deadline, struct timespec& into);

// What a source does when its input ends.
enum class AtInputEnd {
    hang_up,               // at once (a terminal that is gone)
    idle_then_hang_up,     // after `idle_polls` more empty polls (a script)
};

class FdKeys : public KeySource {
public:
    using Clock = PollPacer::Clock;

    // Reads from `fd`, which stays open and owned by the caller.  A NUL byte
    // answers one poll with "no key" at once.
    FdKeys(int fd, AtInputEnd at_end, long idle_polls = 2000);

    // Translate the terminal's key dialects (see key_dialects.h).  Off by
    // default: a script's bytes reach the plug-in as they are.
    void translate_key_dialects(bool on)
    {
        translate_ = on;
        pacer_.answer_at_once(on);
    }

    // Bytes read go through `decode` first (a protocol's framing, say); what
    // it appends to its second argument are the user's keys.
    using Decoder = std::function<void(std::string_view read, std::string& keys)>;
    void decode_with(Decoder decode) { decode_ = std::move(decode); }

    // `wake_fd` becomes readable when something outside the input needs the
    // poll's attention (a signal caught).  The poll then drains it and calls
    // `attend`, which says whether the run is to end (the poll hangs up) or
    // go on (a suspend and resume was dealt with, say).
    void wake_on(int wake_fd, std::function<bool()> attend)
    {
        wake_fd_ = wake_fd;
        attend_ = std::move(attend);
    }

    // Hang up once `limit` has passed with no key (counted from the start
    // and from each key that arrives); none by default.
    void hang_up_when_idle(Clock::duration limit)
    {
        idle_limit_ = limit;
        last_key_ = Clock::now();
    }

    Poll poll() override;

    bool input_ended() const { return input_ended_; }
    // The run was hung up because no key came within the idle limit.
    bool idle_limit_passed() const { return idle_limit_passed_; }

private:
    // Waits until input arrives, `deadline` passes (none: no limit) or the
    // wake descriptor fires; adds what came to the queue.  False when the
    // run is to end.
    bool wait_for_input(std::optional<Clock::time_point> deadline);
    void arrived(std::string_view bytes, Clock::time_point now);
    // The next deadline of an empty poll: the pacer's, or sooner the end of
    // a held sequence start.
    std::optional<Clock::time_point> next_deadline() const;
    Poll take();

    int fd_;
    long idle_polls_left_;
    bool translate_ = false;
    Decoder decode_;
    session::KeyDialects dialects_{PollPacer::ESC_WAIT};
    int wake_fd_ = -1;
    std::function<bool()> attend_;
    bool ending_ = false;
    PollPacer pacer_;
    bool input_ended_ = false;
    std::string queue_;   // keys ready for the plug-in, one per poll
    size_t next_ = 0;
    Clock::time_point queue_arrived_{};  // when the queued keys arrived
    std::string decoded_;  // scratch of the decoder
    std::optional<Clock::duration> idle_limit_;
    Clock::time_point last_key_{};  // when the last key arrived (or the limit was set)
    bool idle_limit_passed_ = false;
};

}  // namespace lightbar::terminal
