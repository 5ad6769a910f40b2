// Outside input that is cut short, floods in, or is not text, against the
// plug-in on the recording host: each run must end by a way out, with
// exactly the keystrokes that the keys typed call for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"
#include "tests/faults/fault_support.h"
#include "tests/recording_host.h"

namespace lightbar::testing {
namespace {

const std::string two_items = grid_config(1, 2);  // hotkeys A and B

std::vector<ScriptStep> bytes(std::string_view text) { return typed(text); }

RunOptions idle(long polls)
{
    RunOptions options;
    options.idle_polls = polls;
    return options;
}

// A script cut off in the middle of a key sequence.  Scripted keys answer
// 2000 idle polls after the script, then hang up.
TEST(InputEndsMidSequence, EndsByAWayOut)
{
    struct Case {
        const char* name;
        std::string script;
        long idle_polls;
        RunEnd end;
        std::vector<uint16_t> keystrokes;
    } cases[] = {
        // The pending ESC wait completes within the idle polls: Escape is handed back.
        {"lone ESC", "\x1b", 2000, RunEnd::returned, {27}},
        // Input ends during the wait: the ESC is never completed nor handed back.
        {"lone ESC, hang-up in the wait", "\x1b", 500, RunEnd::hung_up, {}},
        // ESC "[" with nothing after it is lost whole; then the hang-up.
        {"ESC [", "\x1b[", 2000, RunEnd::hung_up, {}},
        {"Down, then ESC [", "\x1b[B\x1b[", 2000, RunEnd::hung_up, {}},
        // ESC ESC: the second ESC ends the wait and comes back itself.
        {"ESC ESC", "\x1b\x1b", 2000, RunEnd::returned, {27}},
        // ESC "[" and a digit: the digit comes back as a plain character.
        {"ESC [ 1", "\x1b[1", 2000, RunEnd::returned, {'1'}},
        {"nothing at all", "", 2000, RunEnd::hung_up, {}},
    };
    for (const Case& c : cases) {
        RunRecord run = run_menu(two_items, bytes(c.script), idle(c.idle_polls));
        EXPECT_EQ(run.end, c.end) << c.name;
        EXPECT_EQ(run.keystrokes, c.keystrokes) << c.name;
        EXPECT_EQ(run.steps_used, c.script.size()) << c.name;
        if (c.end == RunEnd::hung_up) {
            EXPECT_EQ(run.screen.find("\x1b[0;30m\x1b[40m"), std::string::npos) << c.name << ": closed as if chosen";
        }
    }
}

// Bytes 128 to 255 arrive as negative codes and NUL as "no key": all are
// ignored, paint nothing and hand nothing back; the next letter still counts.
TEST(InputNotText, HighBytesAndNulAreIgnored)
{
    std::string script;
    for (int c = 128; c < 256; ++c)
        script += static_cast<char>(c);
    script += std::string(5, '\0');
    script += "z";
    RunRecord quiet = run_menu(two_items, {}, idle(0));  // the first paint only
    RunRecord run = run_menu(two_items, bytes(script));
    EXPECT_EQ(run.end, RunEnd::returned);
    EXPECT_EQ(run.keystrokes, std::vector<uint16_t>{'z'});
    EXPECT_EQ(run.steps_used, script.size());
    // Nothing between the first paint and the closing sequences.
    EXPECT_EQ(run.screen, quiet.screen + "\x1b[0;30m\x1b[40m");
}

// A hotkey byte from 128 to 255 is handed back unchanged, and a NUL hotkey
// (from "\x00") means the item has none.
TEST(InputNotText, HighAndNulHotkeys)
{
    std::string config = "menus=1\nmenu1items=2\nmenu1_A=a\nkey1_A=\"\\xE9\"\nmenu1_B=b\nkey1_B=\"\\x00\"\n";
    EXPECT_EQ(run_menu(config, bytes("\r")).keystrokes, std::vector<uint16_t>{0xE9});
    RunRecord none = run_menu(config, bytes("2\r"));
    EXPECT_EQ(none.end, RunEnd::hung_up);
    EXPECT_TRUE(none.keystrokes.empty());
}

// A megabyte of moves, and the run still hands back the right key: the
// plug-in holds no input, so nothing grows with it.  (The peak memory of
// the whole program under such a flood is measured on the binary.)
TEST(InputFlood, MegabyteOfKeys)
{
    class Counting : public Output {
    public:
        void write(std::string_view bytes) override { written += bytes.size(); }
        size_t written = 0;
    } output;
    std::vector<ScriptStep> steps;
    steps.reserve((1 << 20) + 1);
    const char pattern[] = "2\x1b[B8\x1b[A;\xff";  // down, down, up, up, ignored, ignored
    for (size_t i = 0; steps.size() < (1u << 20); ++i)
        steps.push_back({static_cast<uint8_t>(pattern[i % (sizeof pattern - 1)]), 0});
    steps.push_back({'\r', 0});
    size_t count = steps.size();
    ScriptedKeys keys(std::move(steps));
    HostServices host(output, keys);
    faults::ScratchDir dir;
    std::string path = dir.file("flood.cfg", two_items);
    reset_plugin_state();
    char program[] = "lightbar";
    char* argv[] = {program, path.data(), nullptr};
    EXPECT_EQ(run_plugin(host, 2, argv), RunEnd::returned);
    EXPECT_EQ(keys.used(), count);
    // 1 MiB of steps in 10-byte rounds: 2 down then 2 up per round, so the
    // bar is back where it started when Enter comes, whatever the cut.
    size_t rounds = (1u << 20) / (sizeof pattern - 1);
    size_t rest = (1u << 20) % (sizeof pattern - 1);
    // The cut round is "2", ESC [ B, "8" (down, down, up: item 2) and an
    // ESC that the Enter after it ends; the ESC is dropped, the Enter counts.
    ASSERT_EQ(rest, 6u);
    EXPECT_EQ(host.keyboard().keys(), std::vector<uint16_t>{'B'});
    EXPECT_GT(output.written, rounds * 4 * 20);  // every move painted two items
}

}  // namespace
}  // namespace lightbar::testing
