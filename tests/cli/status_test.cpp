// The exit status of `lightbar run` says what was handed back: 0 an item's
// hotkey, 130 a cancel (Escape, Ctrl+C), 5 any other key; the same whether
// the keys come from a pipe or a terminal, and whichever engine runs the menu.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace lightbar::cli {
namespace {

using namespace lightbar::testing;

const std::string BINARY = LIGHTBAR_BINARY;

// Two menus: Alpha (a) and Beta (b) in menu 1, Zulu (z) and an item with no
// hotkey in menu 2.  key1_C is never read (menu 1 has 2 items), so x is no
// item's hotkey.
const char* const MENUS =
    "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=2\n"
    "menux1=3\nmenuy1=2\nmenu1items=2\n"
    "menu1_A=Alpha\nkey1_A=a\nmenu1_B=Beta\nkey1_B=b\nmenu1_C=Unread\nkey1_C=x\n"
    "menux2=20\nmenuy2=2\nmenu2items=2\n"
    "menu2_A=Zulu\nkey2_A=z\nmenu2_B=Nothing\nkey2_B=\n";

struct StatusCase {
    const char* name;
    std::string keys;
    int status;
    std::string out;
};

const StatusCase CASES[] = {
    {"Enter on item 1", "\r", 0, "a"},
    {"Down and Enter", "2\r", 0, "b"},
    {"the hotkey of an item not highlighted, typed", "b", 0, "b"},
    {"the hotkey of an item of another menu, typed", "z", 0, "z"},
    {"Enter on an item without a hotkey is ignored", "\t2\rz", 0, "z"},
    {"Escape", "\x1b", 130, "\x1b"},
    {"Ctrl+C", "\x03", 130, "\x03"},
    {"a letter no item has", "q", 5, "q"},
    {"the hotkey of an item past the item count", "x", 5, "x"},
    {"a digit that is no move", "1", 5, "1"},
    {"Delete", "\x7f", 5, "\x7f"},
    {"Ctrl+S: two carriage returns", "\x13", 5, "\r\r"},
    {"ESC x: the ESC is dropped, x handed back", "\x1bq", 5, "q"},
};

class RunStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/lightbar-status-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
        dir_ = templ;
        config_ = dir_ + "/menus.cfg";
        std::ofstream(config_, std::ios::binary) << MENUS;
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir_;
    }

    // Every engine: the plug-in linked in, and the DOS image when it is built.
    std::vector<std::vector<std::string>> engines() const
    {
        std::vector<std::vector<std::string>> out = {{}};
#ifdef LIGHTBAR_IMAGE
        out.push_back({"--image", LIGHTBAR_IMAGE});
#endif
        return out;
    }

    std::vector<std::string> command(const std::vector<std::string>& engine) const
    {
        std::vector<std::string> args = {BINARY, "run", config_};
        args.insert(args.end(), engine.begin(), engine.end());
        return args;
    }

    std::string dir_, config_;
};

TEST_F(RunStatus, ScriptedRunsExitByWhatWasHandedBack)
{
    for (const auto& engine : engines()) {
        for (const StatusCase& c : CASES) {
            SCOPED_TRACE(std::string(c.name) + (engine.empty() ? "" : " (--image)"));
            ChildProcess child(command(engine), ChildProcess::Input::pipe);
            child.send(c.keys);
            child.close_input();
            ChildEnd end = child.wait();
            ASSERT_TRUE(end.exited) << "signal " << end.signal;
            EXPECT_EQ(end.exit_code, c.status);
            EXPECT_EQ(child.out(), c.out);
            EXPECT_EQ(child.err(), "");
        }
    }
}

TEST_F(RunStatus, TerminalRunsExitByWhatWasHandedBack)
{
    for (const auto& engine : engines()) {
        for (const StatusCase& c : CASES) {
            SCOPED_TRACE(std::string(c.name) + (engine.empty() ? "" : " (--image)"));
            ChildProcess child(command(engine), ChildProcess::Input::terminal);
            // The keys go once the menu is painted (the last item drawn).
            bool painted = child.collect_until(
                [&] { return child.screen().find("Nothing") != std::string::npos; }, Milliseconds(10000));
            ASSERT_TRUE(painted) << "screen so far: " << child.screen();
            child.send(c.keys);
            ChildEnd end = child.wait();
            ASSERT_TRUE(end.exited) << "signal " << end.signal;
            EXPECT_EQ(end.exit_code, c.status);
            EXPECT_EQ(child.out(), c.out);
            EXPECT_EQ(child.err(), "");
        }
    }
}

// An item whose hotkey is Esc is chosen, not cancelled: the byte handed back
// is that item's hotkey.
TEST_F(RunStatus, AnItemsHotkeyIsAChoiceEvenWhenItIsEscape)
{
    std::ofstream(config_, std::ios::binary)
        << "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\nmenu1items=1\n"
           "menu1_A=Back\nkey1_A=\"\\e\"\n";
    for (const std::string& keys : {std::string("\r"), std::string("\x1b")}) {
        SCOPED_TRACE(keys == "\r" ? "Enter" : "Escape");
        ChildProcess child(command({}), ChildProcess::Input::pipe);
        child.send(keys);
        child.close_input();
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(child.out(), "\x1b");
    }
}

}  // namespace
}  // namespace lightbar::cli
