// The keys of one session, from the bytes that arrive and the time they
// arrive: the user's (a terminal, a caller) and the sysop console's, in the
// order they came, one key a poll, with the deadline by which the next empty
// poll is to answer.  No descriptors and no clock of its own: the caller
// says what arrived when, and what the time is.
//
// Pacing (see pacing.h) works on absolute deadlines counted from the last
// key handed over.  With the key dialects translated (a terminal, a caller),
// the start of a key sequence is held until it is complete or ESC_WAIT has
// passed since its ESC arrived, so the plug-in never waits for the rest of a
// sequence: its empty polls then answer at once (FAST_POLLS of them, then a
// poll may wait for input as long as it takes).  A held start released on
// its own (a lone ESC) counts as handed over when its ESC came, so the
// plug-in's wait after it is already over and the Escape key comes back
// after about ESC_WAIT.  Untranslated (a script), every empty poll in the
// window after a key waits its step, so that a sequence whose bytes arrive
// in two pieces still decodes.  A NUL answers one poll with "no key".
#pragma once

#include <deque>
#include <optional>
#include <string_view>

#include "session/console_keys.h"
#include "session/key_dialects.h"
#include "session/pacing.h"

namespace lightbar::session {

class KeyStream {
public:
    // `translate`: read the user's bytes as a terminal's key dialects.
    explicit KeyStream(bool translate, Clock::time_point start);

    // The user's bytes that arrived at `now`.
    void user_bytes(std::string_view bytes, Clock::time_point now);
    // The console's bytes that arrived at `now`.
    void console_bytes(std::string_view bytes, Clock::time_point now);

    // At `now`: the next key, or none.  A held start that is due goes out
    // first (see above).
    std::optional<Key> next(Clock::time_point now);
    // An empty poll was answered.
    void empty_poll() { ++empty_polls_; }
    // The stream's start is `now`, as if it were made then: for a session
    // prepared before its user arrived, before any poll was answered.
    void restart(Clock::time_point now) { last_key_ = last_arrival_ = now; }

    // The latest time at which the next empty poll is to answer, or a held
    // start is due; none when a poll may wait for input for ever.
    std::optional<Clock::time_point> deadline() const;

    // When the last key arrived (or the start): one that will reach the
    // plug-in, or one the user sent that is dropped on the way (a function
    // key consumed whole): either is the user at the keyboard.
    Clock::time_point last_arrival() const { return last_arrival_; }

    // How many of the user's keys (not the console's) were queued, and how
    // many handed over, since the start.
    long user_keys_queued() const { return user_queued_; }
    long user_keys_taken() const { return user_taken_; }

private:
    void queue(std::string_view characters, Clock::time_point arrived, bool user);
    void queue_console(const std::vector<Key>& keys, Clock::time_point arrived);
    std::optional<Clock::time_point> pacing_deadline() const;

    struct Queued {
        Key key;
        Clock::time_point arrived;
        bool user;
    };
    bool translate_;
    KeyDialects dialects_{ESC_WAIT};
    ConsoleKeyDecoder console_;
    std::optional<Clock::time_point> console_release_;
    std::deque<Queued> queue_;
    Clock::time_point last_key_;      // when the last key handed over arrived
    Clock::time_point last_arrival_;  // when the last key queued arrived
    long empty_polls_ = 0;
    long user_queued_ = 0;
    long user_taken_ = 0;
};

}  // namespace lightbar::session
