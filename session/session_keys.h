// The key source of every session: the user's bytes (a terminal, a script,
// a caller) and the console's, read when the event loop finds them ready,
// turned into keys by the key stream and handed to the plug-in one a poll,
// paced as the stream says; and the session's ways out, each a hang-up of
// the run: the input ends (at once, or after the idle polls of a script),
// no key comes for the idle time, the time is up, the input breaks its
// protocol, a write to the user fails or stays blocked, or a signal asks.
#pragma once

#include <functional>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "session/event_loop.h"
#include "session/key_filter.h"
#include "session/key_stream.h"

namespace lightbar::session {

// What the bytes read from the input carry besides the user's keys (a
// protocol's framing, say).
class InputDecoder {
public:
    virtual ~InputDecoder() = default;
    // Appends the user's keys among `read` to `keys`; false when the input
    // broke its protocol.
    virtual bool decode(std::string_view read, std::string& keys) = 0;
};

class SessionKeys : public KeySource {
public:
    enum class AtInputEnd {
        hang_up,            // at once (a terminal or a caller that is gone)
        idle_then_hang_up,  // after FAST_POLLS more empty polls (a script)
    };

    // Reads `input_fd` (owned by the caller) when `loop` finds it ready.
    SessionKeys(EventLoop& loop, int input_fd, bool translate, AtInputEnd at_end);

    // Bytes read go through `decoder` first; it stays the caller's.
    void decode_with(InputDecoder* decoder) { decoder_ = decoder; }
    // The input is a socket whose bytes after the keys the plug-in took
    // stay on it for the next reader (type-ahead through menus): bytes are
    // looked at first and taken off the socket only once the keys they make
    // are handed over.  Nothing changes for an input that is no socket.
    // `keep` false: every byte is taken off as it is read again (a stream
    // whose bytes only one reader can decode).
    void keep_type_ahead(bool keep = true);
    bool keeps_type_ahead() const { return peek_; }
    // Characters that `filter` does not pass are dropped before the
    // plug-in sees them (they still count as activity).
    void keep_only(HotkeysOnly filter) { filter_ = std::move(filter); }
    // Ends the session once `limit` has passed with no key (counted from the
    // start and from each key that arrives).
    void end_when_idle(Clock::duration limit) { idle_limit_ = limit; }
    // The idle time counts from `now`, as if the session started then: for
    // a session prepared before its user arrived.
    void restart(Clock::time_point now) { stream_.restart(now); }
    // Ends the session at `when`.
    void end_at(Clock::time_point when) { time_up_ = when; }
    // Called once when the session ends by the idle limit or the time,
    // before the run hangs up: a farewell to the user, say.
    void on_limit(std::function<void(SessionEnd)> said) { on_limit_ = std::move(said); }

    // Ends the session for `reason` (the first reason counts); the loop
    // holds it, so that a write that fails ends the session too.
    void end(SessionEnd reason) { loop_.end(reason); }
    SessionEnd end_reason() const { return loop_.end_reason(); }

    Poll poll() override;

private:
    void reach_limit(SessionEnd reason);
    void read_input(Clock::time_point now);
    void read_console(Clock::time_point now);
    void feed(std::string_view bytes, Clock::time_point now);
    void take_consumed();
    std::optional<Clock::time_point> limit_deadline() const;

    EventLoop& loop_;
    int input_fd_;
    AtInputEnd at_end_;
    KeyStream stream_;
    InputDecoder* decoder_ = nullptr;
    std::optional<Clock::duration> idle_limit_;
    std::optional<Clock::time_point> time_up_;
    std::function<void(SessionEnd)> on_limit_;
    bool input_ended_ = false;
    long idle_polls_left_ = FAST_POLLS;
    // Type-ahead kept: counts of the input's bytes since the start.
    std::optional<HotkeysOnly> filter_;
    bool peek_ = false;
    long long fed_ = 0;      // looked at and turned into keys
    long long consumed_ = 0;  // taken off the socket
    std::deque<long long> key_ends_;  // for each user key not yet handed over: the byte count that completed it
    long keys_marked_ = 0;    // user keys queued whose end is in key_ends_ or was taken
};

}  // namespace lightbar::session
