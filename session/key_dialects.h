// The key dialects of real terminals, translated into the forms the menu
// decodes.  The menu knows ESC "[" and one final letter (A B C D for the
// arrows, H for Home, K for End) and hands back any other character as a
// choice; terminals also send SS3 forms (ESC "O" A, left by application
// cursor-key mode), numbered editing keys (ESC "[" 1 "~"), arrows with
// modifiers (ESC "[" 1 ";" 5 B) and function keys.  Without translation
// their bytes would reach the menu as typed characters and be handed back.
//
// What comes out:
//   - an arrow in any form, with or without modifiers: ESC "[" A..D;
//   - Home (ESC O H, ESC [ H, ESC [ 1 ~, ESC [ 7 ~): ESC "[" "H";
//   - End (ESC O F, ESC [ F, ESC [ K, ESC [ 4 ~, ESC [ 8 ~): ESC "[" "K";
//   - every other complete key sequence (editing keys, function keys,
//     keypad forms, mouse and focus reports): nothing at all;
//   - ESC followed by a byte that starts no sequence: both bytes unchanged
//     (the menu drops the ESC and takes the byte, as it always has);
//   - a start broken off by a control byte: dropped, the control unchanged;
//     a start cancelled by CAN or SUB: dropped with the cancelling byte;
//   - every byte outside a sequence: unchanged.
//
// The sequences are read by KeySequenceReader (key_sequences.h); this
// writes what it reads in the menu's forms.  The translator holds the start
// of a sequence until the sequence is complete; it never waits itself.  Fed
// with the time bytes arrive, it also keeps when a held start's ESC came,
// and releases it (a lone ESC key) once `hold_limit` has passed since then.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "session/key_sequences.h"

namespace lightbar::session {

class KeyDialects {
public:
    using Clock = std::chrono::steady_clock;

    explicit KeyDialects(Clock::duration hold_limit = {}) : hold_limit_(hold_limit) {}

    // Takes bytes as they arrive, in pieces of any size; what the menu is
    // to receive now is appended to `out`.
    void feed(std::string_view bytes, std::string& out);

    // The same for bytes that arrived at `now`.  Returns when what was
    // appended counts as arrived: for a sequence held across reads, when its
    // ESC came; otherwise `now`.
    Clock::time_point feed(std::string_view bytes, std::string& out, Clock::time_point now);

    // When the held start is to be given up (its ESC's arrival plus the
    // hold limit); none while nothing is held.
    std::optional<Clock::time_point> release_at() const;

    // At `now`, past release_at(): releases the held start into `out` and
    // returns when it counts as arrived (its ESC's time).  None, and nothing
    // appended, before that or while nothing is held.
    std::optional<Clock::time_point> release_if_due(Clock::time_point now, std::string& out);

    // True while the start of a sequence is held back.
    bool holding() const { return reader_.holding(); }

    // Releases the held start: a lone ESC, or ESC and one byte, goes out
    // as it came (ESC alone is the Escape key; ESC "[" alone the menu drops
    // by itself); a longer start that never completed is dropped.
    void release(std::string& out);

private:
    void take(unsigned char byte, std::string& out);

    KeySequenceReader reader_;
    Clock::duration hold_limit_;
    Clock::time_point held_since_{};  // when the held start's ESC arrived
};

}  // namespace lightbar::session
