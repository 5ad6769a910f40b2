// The key stream on its own, on a clock the test sets: which keys come out
// when, and the deadline by which the next empty poll is to answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/keys.h"
#include "session/key_filter.h"
#include "session/key_stream.h"

namespace lightbar::session {
namespace {

using std::chrono::microseconds;
const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

// What comes out at `now` until the stream has nothing more: characters as
// they are, console keys as "<code>".
std::string drain(KeyStream& stream, Clock::time_point now)
{
    std::string out;
    while (std::optional<Key> key = stream.next(now))
        out += key->console_key ? "<" + std::to_string(key->console_key) + ">"
                                : std::string(1, static_cast<char>(key->character));
    return out;
}

// A translating stream whose polls after its start are all answered: what
// comes next sets the deadline alone.
KeyStream quiet_stream()
{
    KeyStream stream(true, T0 - std::chrono::minutes(1));
    for (long i = 0; i < FAST_POLLS; ++i)
        stream.empty_poll();
    EXPECT_EQ(stream.deadline(), std::nullopt);
    return stream;
}

// A lone ESC is held for ESC_WAIT from its arrival, not a moment less; once
// let go it counts as arrived with its ESC, so the empty polls after it
// answer at once, FAST_POLLS of them, and then a poll may wait for ever.
TEST(KeyStream, ALoneEscComesOutAfterTheWaitAndThePollsAfterItAnswerAtOnce)
{
    KeyStream stream = quiet_stream();
    stream.user_bytes("\x1b", T0);
    EXPECT_EQ(stream.deadline(), T0 + ESC_WAIT);
    EXPECT_EQ(drain(stream, T0 + ESC_WAIT - microseconds(1)), "");
    EXPECT_EQ(drain(stream, T0 + ESC_WAIT), "\x1b");
    for (long i = 0; i < FAST_POLLS; ++i) {
        ASSERT_EQ(stream.deadline(), T0) << "empty poll " << i;
        stream.empty_poll();
    }
    EXPECT_EQ(stream.deadline(), std::nullopt);
}

// ESC "[" that nothing completes goes out as it came (the menu drops it);
// an arrow sent later comes out whole behind it.
TEST(KeyStream, AnAbandonedStartThenAnArrow)
{
    KeyStream stream(true, T0);
    stream.user_bytes("\x1b[", T0);
    EXPECT_EQ(drain(stream, T0 + ESC_WAIT), "\x1b[");
    EXPECT_EQ(stream.deadline(), T0);
    const Clock::time_point later = T0 + 3 * ESC_WAIT;
    stream.user_bytes("\x1b[B", later);
    EXPECT_EQ(drain(stream, later), "\x1b[B");
    EXPECT_EQ(stream.deadline(), later);
}

// Untranslated (a script), each empty poll in the window after a key waits
// one step more than the last: FIRST_WAIT, then STEP at a time.
TEST(KeyStream, ScriptedPollsArePacedFromTheLastKey)
{
    KeyStream stream(false, T0);
    stream.user_bytes("\x1bOB", T0);
    EXPECT_EQ(drain(stream, T0), "\x1bOB");
    EXPECT_EQ(stream.deadline(), T0 + FIRST_WAIT);
    stream.empty_poll();
    EXPECT_EQ(stream.deadline(), T0 + FIRST_WAIT + STEP);
    for (long i = 1; i < ESC_WAIT_POLLS; ++i)
        stream.empty_poll();
    EXPECT_EQ(stream.deadline(), T0 + ESC_WAIT);
}

// The wait a lone ESC costs, in time a person notices: the first empty poll
// after a key waits a short moment, no poll waits less than the one before,
// and the polls that decide a lone ESC end about 140 ms after the key, on a
// terminal (held ESC) as in a script (paced polls).
TEST(KeyStream, TheWaitAfterALoneEscIsShortAndBounded)
{
    using std::chrono::milliseconds;
    KeyStream script(false, T0);
    script.user_bytes("\x1b", T0);
    EXPECT_EQ(drain(script, T0), "\x1b");
    ASSERT_TRUE(script.deadline());
    Clock::time_point last = *script.deadline();
    EXPECT_GE(last - T0, milliseconds(1));
    EXPECT_LE(last - T0, milliseconds(60));
    for (long i = 1; i < ESC_WAIT_POLLS; ++i) {
        script.empty_poll();
        ASSERT_TRUE(script.deadline()) << "empty poll " << i;
        ASSERT_GE(*script.deadline(), last) << "empty poll " << i;
        last = *script.deadline();
    }
    EXPECT_GE(last - T0, milliseconds(100));
    EXPECT_LE(last - T0, milliseconds(250));

    KeyStream terminal = quiet_stream();
    terminal.user_bytes("\x1b", T0);
    ASSERT_TRUE(terminal.deadline());
    EXPECT_GE(*terminal.deadline() - T0, milliseconds(100));
    EXPECT_LE(*terminal.deadline() - T0, milliseconds(250));
}

// A NUL answers one poll with no key and leaves the pacing as it was.
TEST(KeyStream, ANulAnswersAPollAndLeavesThePacing)
{
    KeyStream stream(false, T0);
    stream.user_bytes("a", T0);
    EXPECT_EQ(drain(stream, T0), "a");
    stream.user_bytes(std::string(1, '\0'), T0 + FIRST_WAIT);
    std::optional<Key> nul = stream.next(T0 + FIRST_WAIT);
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->character, 0);
    EXPECT_EQ(nul->console_key, 0);
    EXPECT_EQ(stream.deadline(), T0 + FIRST_WAIT);
}

// The console's keys and the user's come out in the order they came; the
// console's own wait lets an incomplete sequence go as plain characters.
TEST(KeyStream, ConsoleKeysInTheirOrderAndTheConsolesOwnWait)
{
    KeyStream stream = quiet_stream();
    stream.user_bytes("x", T0);
    stream.console_bytes("\x1b[A", T0);
    stream.user_bytes("y", T0);
    EXPECT_EQ(drain(stream, T0), "x<" + std::to_string(KEY_UP) + ">y");
    for (long i = 0; i < FAST_POLLS; ++i)
        stream.empty_poll();
    stream.console_bytes("\x1b", T0);
    EXPECT_EQ(stream.deadline(), T0 + CONSOLE_ESC_WAIT);
    EXPECT_EQ(drain(stream, T0 + CONSOLE_ESC_WAIT - microseconds(1)), "");
    EXPECT_EQ(drain(stream, T0 + CONSOLE_ESC_WAIT), "\x1b");
}

// Seconds as milliseconds: rounded up, never 0 for a positive figure.
TEST(Pacing, SecondsBecomeWholeMillisecondsRoundedUp)
{
    const std::pair<double, long long> cases[] = {
        {30, 30000}, {0.2, 200}, {0.0001, 1}, {0.0015, 2}, {1.0004, 1001}, {0, 0},
    };
    for (const auto& [seconds, ms] : cases)
        EXPECT_EQ(milliseconds_of(seconds).count(), ms) << seconds;
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(1000)), "1 second");
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(200)), "0.2 seconds");
    EXPECT_EQ(seconds_text(0.0004), "0.0004 seconds");
    EXPECT_EQ(seconds_text(0.4), "0.4 seconds");
}

// Any key the user sends is activity for the idle limit: one that reaches
// the menu, and one consumed whole on the way (F5, Home as ESC [ 1 ~); a
// byte of nothing (no bytes) is not.
TEST(KeyStream, EveryKeySentCountsAsActivity)
{
    const std::pair<const char*, std::string> cases[] = {
        {"a character", "x"}, {"F5, consumed whole", "\x1b[15~"}, {"Home, ignored by the menu", "\x1b[1~"},
        {"an ignored high byte", "\x80"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        KeyStream stream = quiet_stream();
        Clock::time_point now = T0 + std::chrono::seconds(5);
        stream.user_bytes(bytes, now);
        drain(stream, now + ESC_WAIT);
        EXPECT_EQ(stream.last_arrival(), now);
    }
    KeyStream stream = quiet_stream();
    stream.user_bytes("", T0 + std::chrono::seconds(5));
    EXPECT_EQ(stream.last_arrival(), T0 - std::chrono::minutes(1));
}

// --hotkeys-only: what passes of each typed sequence, the hotkeys being
// "a" and "q", asked for once; and with Ctrl+S dropped too (`menu`).
TEST(HotkeysOnly, PassesTheKeysTheMenuActsOnAndNothingElse)
{
    struct Case {
        std::string typed, passed, without_ctrl_s;
    } cases[] = {
        {"0123456789", "2468", "2468"},
        {"abqxyz", "aq", "aq"},
        {"\t \r\x13\x03\x1b", "\t \r\x13\x03\x1b", "\t \r\x03\x1b"},
        {"\x1b[B\x1b[A\x1b[H", "\x1b[B\x1b[A\x1b[H", "\x1b[B\x1b[A\x1b[H"},  // the arrows and Home as the menu reads them
        {"\x1b[x[B", "\x1b[", "\x1b["},  // no final letter: nothing after the start passes
        {"[B", "", ""},                  // a final letter not after ESC "[" is a letter
        {"\x1b\x13" "a", "\x1b\x13" "a", "\x1b" "a"},
        {std::string("\0", 1), std::string("\0", 1), std::string("\0", 1)},  // no key at all
        {"\x80\xff", "", ""},
    };
    for (const Case& c : cases) {
        for (bool ctrl_s : {true, false}) {
            SCOPED_TRACE(c.typed + (ctrl_s ? "" : " (Ctrl+S dropped)"));
            int asked = 0;
            HotkeysOnly filter(
                [&asked] {
                    ++asked;
                    return std::set<uint8_t>{'a', 'q'};
                },
                ctrl_s);
            std::string out;
            for (char ch : c.typed)
                if (filter.passes(static_cast<uint8_t>(ch)))
                    out += ch;
            EXPECT_EQ(out, ctrl_s ? c.passed : c.without_ctrl_s);
            EXPECT_EQ(asked, 1);
        }
    }
}

}  // namespace
}  // namespace lightbar::session
