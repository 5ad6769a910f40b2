// The key dialect translation on its own: what each form of a key becomes,
// in one piece, byte by byte, and when its start is given up on; and the key
// source that uses it, on a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/host_services.h"
#include "session/key_dialects.h"
#include "session/pacing.h"
#include "session/session_keys.h"
#include "tests/support/key_forms.h"

namespace lightbar::terminal {
namespace {

using session::KeyDialects;

struct Case {
    const char* what;
    std::string in;
    std::string out;  // what the menu receives, the start still held given up on at the end
};

const Case CASES[] = {
    {"plain characters pass", "ab\r\t 2", "ab\r\t 2"},
    {"an X10 mouse report takes three bytes more, whatever they are", "\x1b[M\x1b\xff!x", "x"},
    {"keys between characters", "a\x1b[2~b\x1bOBc", "ab\x1b[Bc"},
    {"ESC before a character that starts nothing", "\x1bx\x1b\x7f", "\x1bx\x1b\x7f"},
    {"ESC ESC", "\x1b\x1b", "\x1b\x1b"},
    {"a control breaks a sequence off and counts", "\x1b[1\r", "\r"},
    {"CAN cancels a sequence", "\x1b[1\x18" "a", "a"},
    {"ESC starts a sequence anew", "\x1b[1\x1b[B", "\x1b[B"},
    {"a sequence too long to be a key is dropped whole", "\x1b[11111111111111111111111111~x", "x"},
    {"a lone ESC given up on", "\x1b", "\x1b"},
    {"ESC [ given up on: the menu drops it", "\x1b[", "\x1b["},
    {"ESC O given up on: the menu takes the O", "\x1bO", "\x1bO"},
    {"a longer start given up on is dropped", "\x1b[1;5", ""},
};

std::string translate_whole(const std::string& in)
{
    KeyDialects dialects;
    std::string out;
    dialects.feed(in, out);
    dialects.release(out);
    return out;
}

std::string translate_bytewise(const std::string& in)
{
    KeyDialects dialects;
    std::string out;
    for (char c : in)
        dialects.feed(std::string(1, c), out);
    dialects.release(out);
    return out;
}

TEST(KeyDialectTranslation, EachFormWholeAndByteByByte)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.what) + ": " + visible(c.in));
        EXPECT_EQ(visible(translate_whole(c.in)), visible(c.out));
        EXPECT_EQ(visible(translate_bytewise(c.in)), visible(c.out));
    }
}

// Every key form (tests/support/key_forms.h): a move key and Home and End
// become the menu's ESC "[" form, anything else is consumed whole; alone,
// and all of them in a row between characters.
TEST(KeyDialectTranslation, EveryKeyFormWholeAndByteByByte)
{
    auto menu_form = [](KeyCode key) -> std::string {
        switch (key) {
        case KEY_UP: return "\x1b[A";
        case KEY_DOWN: return "\x1b[B";
        case KEY_RIGHT: return "\x1b[C";
        case KEY_LEFT: return "\x1b[D";
        case KEY_HOME: return "\x1b[H";
        case KEY_END: return "\x1b[K";
        default: return "";
        }
    };
    std::string all_in = "a", all_out = "a";
    for (const testing::KeyForm& form : testing::KEY_FORMS) {
        SCOPED_TRACE(std::string(form.name) + ": " + visible(form.bytes));
        EXPECT_EQ(visible(translate_whole(form.bytes)), visible(menu_form(form.key)));
        EXPECT_EQ(visible(translate_bytewise(form.bytes)), visible(menu_form(form.key)));
        all_in += form.bytes + "b";
        all_out += menu_form(form.key) + "b";
    }
    EXPECT_EQ(visible(translate_whole(all_in)), visible(all_out));
    EXPECT_EQ(visible(translate_bytewise(all_in)), visible(all_out));
}

TEST(KeyDialectTranslation, HoldsOnlyAnUnfinishedStart)
{
    const std::pair<std::string, bool> cases[] = {
        {"a", false}, {"\x1b", true}, {"\x1b[", true}, {"\x1b[1;", true}, {"\x1bO", true},
        {"\x1b[B", false}, {"\x1b[M", true}, {"\x1b[M!!!", false}, {"\x1bx", false},
    };
    for (const auto& [in, holding] : cases) {
        SCOPED_TRACE(visible(in));
        KeyDialects dialects;
        std::string out;
        dialects.feed(in, out);
        EXPECT_EQ(dialects.holding(), holding);
    }
}

// Fed with arrival times, a held start counts from its ESC: a sequence
// completed in a later read counts as arrived with its ESC, and a start
// nothing completes is given up at ESC + the hold limit, not before.
TEST(KeyDialectTranslation, AHeldStartCountsFromItsEsc)
{
    using Clock = KeyDialects::Clock;
    using std::chrono::milliseconds;
    const Clock::time_point t0{};
    const milliseconds limit(140);

    KeyDialects completed(limit);
    std::string out;
    EXPECT_EQ(completed.feed("x", out, t0), t0);
    EXPECT_EQ(completed.release_at(), std::nullopt);
    EXPECT_EQ(completed.feed("\x1b", out, t0 + milliseconds(10)), t0 + milliseconds(10));
    EXPECT_EQ(completed.release_at(), t0 + milliseconds(10) + limit);
    EXPECT_EQ(completed.feed("[", out, t0 + milliseconds(20)), t0 + milliseconds(20));
    EXPECT_EQ(completed.feed("B", out, t0 + milliseconds(30)), t0 + milliseconds(10));
    EXPECT_EQ(visible(out), visible("x\x1b[B"));
    EXPECT_EQ(completed.release_at(), std::nullopt);

    KeyDialects lone(limit);
    out.clear();
    lone.feed("\x1b", out, t0);
    EXPECT_EQ(lone.release_if_due(t0 + limit - milliseconds(1), out), std::nullopt);
    EXPECT_EQ(out, "");
    EXPECT_EQ(lone.release_if_due(t0 + limit, out), t0);
    EXPECT_EQ(visible(out), visible("\x1b"));
    EXPECT_FALSE(lone.holding());
    EXPECT_EQ(lone.release_if_due(t0 + limit * 2, out), std::nullopt);
}

// The key source hands over what the translation gives, one byte a poll;
// untranslated (a script), the bytes as they are.
TEST(KeySource, TranslatesOnlyWhenAsked)
{
    for (bool translate : {true, false}) {
        SCOPED_TRACE(translate ? "translated" : "as they are");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string typed = "\x1bOB\x1b[3~x";
        ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        ::close(fds[1]);
        session::EventLoop loop;
        session::SessionKeys keys(loop, fds[0], translate, session::SessionKeys::AtInputEnd::hang_up);
        std::string handed;
        for (Poll poll = keys.poll(); !poll.hang_up; poll = keys.poll())
            if (poll.character != 0)
                handed += static_cast<char>(poll.character);
        ::close(fds[0]);
        EXPECT_EQ(visible(handed), visible(translate ? "\x1b[Bx" : typed));
    }
}

// A lone ESC that nothing follows is handed over once the wait for the rest
// of a key is over (whether the polls before answer empty or wait), and the
// polls after it find nothing.
TEST(KeySource, ALoneEscIsHandedOverAfterTheWait)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
    session::EventLoop loop;
    session::SessionKeys keys(loop, fds[0], true, session::SessionKeys::AtInputEnd::hang_up);
    int empty = 0;
    Poll poll = keys.poll();
    for (; poll.character == 0 && !poll.hang_up && empty < 100000; poll = keys.poll())
        ++empty;
    EXPECT_EQ(poll.character, 0x1b);
    EXPECT_GE(std::chrono::steady_clock::now() - written, session::ESC_WAIT) << "handed over before the wait";
    EXPECT_EQ(keys.poll().character, 0);
    ::close(fds[1]);
    ::close(fds[0]);
}

}  // namespace
}  // namespace lightbar::terminal
