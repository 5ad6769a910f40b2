// The exit status of `lightbar run` says what was handed back: 0 an item's
// hotkey, 130 a cancel (Escape, Ctrl+C), 5 any other key; the same whether
// the keys come from a pipe or a terminal, and whichever engine runs the menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/keyed_run.h"
#include "tests/support/scratch_dir.h"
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

class RunStatus : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        config_ = write("menus.cfg", MENUS);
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

    std::string config_;
};

TEST_F(RunStatus, RunsExitByWhatWasHandedBackInEveryMode)
{
    for (const auto& engine : engines()) {
        for (ChildProcess::Input input : {ChildProcess::Input::pipe, ChildProcess::Input::terminal}) {
            bool terminal = input == ChildProcess::Input::terminal;
            for (const StatusCase& c : CASES) {
                SCOPED_TRACE(std::string(c.name) + (terminal ? ", on a terminal" : ", scripted") +
                             (engine.empty() ? "" : " (--image)"));
                KeyedRun ran = run_with_keys(command(engine), input, c.keys, "Nothing");  // the last item drawn
                ASSERT_TRUE(ran.painted);
                ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
                EXPECT_EQ(ran.status, c.status);
                EXPECT_EQ(ran.out, c.out);
                EXPECT_EQ(ran.err, "");
            }
        }
    }
}

// An item whose hotkey is Esc is chosen, not cancelled: the byte handed back
// is that item's hotkey.
TEST_F(RunStatus, AnItemsHotkeyIsAChoiceEvenWhenItIsEscape)
{
    config_ = write("escape.cfg", "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\nmenu1items=1\n"
                                  "menu1_A=Back\nkey1_A=\"\\e\"\n");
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
