// What a script meets on a terminal: `menu` draws on the controlling
// terminal and reads its keys there whatever standard input is (leaving that
// input to the script), its title, the refusal of a terminal too small for
// the menus, and the repaint after the terminal's size changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"
#include "terminal_checks.h"

namespace lightbar::testing {
namespace {

// Menu 1 at column 3 from row 2: " Alpha " and " Beta  "; menu 2 at column
// 10: " Zulu ".  The bar is bright white (15) on blue (1).
const std::vector<std::string> ITEMS = {"a:Alpha", "b:Beta", "--next", "z:Zulu"};

std::vector<std::string> menu_command(const std::vector<std::string>& options)
{
    std::vector<std::string> args = {BINARY, "menu"};
    args.insert(args.end(), ITEMS.begin(), ITEMS.end());
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

bool bar_on(const VtermScreen& s, int row) { return s.cell(3, row).background == 1 && s.text(3, row, 7) != "       "; }

bool shows_items_with_bar_on(const VtermScreen& s, int row)
{
    return s.text(3, 2, 7) == " Alpha " && s.text(3, 3, 7) == " Beta  " && s.text(10, 2, 6) == " Zulu " &&
           bar_on(s, row) && !bar_on(s, row == 2 ? 3 : 2);
}

// A script's standard input, a pipe with a line in it or /dev/null, is left
// to the script: the menu is drawn on the controlling terminal and its keys
// come from there, and what the script reads after it is all there was.
TEST(MenuOnTheTerminal, LeavesTheScriptsStandardInputUnread)
{
    struct Case {
        const char* name;
        Stream input;
        std::string input_file;
        std::string out;
    } cases[] = {
        {"a pipe holding a line", Stream::pipe, "", "b\n 0\nhello\n"},
        {"/dev/null", Stream::file, "/dev/null", "b\n 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = c.input;
        setup.input_file = c.input_file;
        std::vector<std::string> args = {"/bin/sh", "-c", "\"$@\"; echo \" $?\"; cat", "sh"};
        std::vector<std::string> menu = menu_command({});
        args.insert(args.end(), menu.begin(), menu.end());
        PtyRun pty;
        ASSERT_TRUE(pty.start(args, setup));
        if (c.input == Stream::pipe) {
            pty.send_input("hello\n");
            pty.close_input();
        }
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_items_with_bar_on(s, 2); }))
            << describe(pty.screen()) << pty.err();
        pty.send("\x1b[B");
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_items_with_bar_on(s, 3); }))
            << describe(pty.screen()) << pty.err();
        pty.send("\r");
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_EQ(pty.status(), 0);
        EXPECT_EQ(pty.out(), c.out);
        EXPECT_EQ(pty.err(), "");
    }
}

// With no terminal at all, `menu` says so and draws nothing; --keys gives
// it its keys without one, from standard input or from a file.
TEST(MenuWithoutATerminal, NeedsOneUnlessKeysAreGiven)
{
    TempFile keys("\x1b[B\r", ".keys");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        int status;
        std::string out, err;
    } cases[] = {
        {"no terminal", {}, "\r", 1, "",
         "lightbar: menu: no controlling terminal (/dev/tty: No such device or address)\n"},
        {"--keys -", {"--keys", "-"}, "\x1b[B\r", 0, "b\n", ""},
        {"--keys FILE", {"--keys", keys.path()}, "z", 0, "b\n", ""},
        {"--keys - that ends first", {"--keys", "-"}, "\x1b[B", 3, "",
         "lightbar: the input ended before a key was chosen\n"},
        {"--keys FILE that is missing", {"--keys", "/nonexistent/keys"}, "", 2, "",
         "lightbar: /nonexistent/keys: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult ran = run_command(menu_command(c.options), c.input);
        EXPECT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
    }
}

// The title stands on the row above the menus from the first menu's column,
// in the colours of the items not selected, and stays through the moves.
TEST(MenuOnTheTerminal, DrawsTheTitleAboveTheMenus)
{
    PtyRun pty;
    ASSERT_TRUE(pty.start(menu_command({"--title", "Pick one", "--colours", "15,1,14,4", "--at", "3,5"})));
    auto title_shown = [](const VtermScreen& s) {
        return s.row_text(4).substr(0, 12) == "  Pick one  " && s.cell(3, 4).foreground == 14 &&
               s.cell(3, 4).background == 4 && s.cell(10, 4).foreground == 14 && s.cell(11, 4).background == 0;
    };
    ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return title_shown(s) && s.text(3, 5, 7) == " Alpha "; }))
        << describe(pty.screen()) << pty.err();
    pty.send("\x1b[B\t");
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return s.cell(10, 5).background == 1; }))
        << describe(pty.screen());
    EXPECT_TRUE(title_shown(pty.screen())) << describe(pty.screen());
    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "z\n");
    EXPECT_EQ(pty.err(), "");
}

// Menus that reach past the terminal's columns or rows are refused before
// anything is drawn; --no-size-check draws them all the same, and a
// terminal that tells no size is not checked.
TEST(TerminalSize, MenusLargerThanTheTerminalAreRefused)
{
    // One menu at column 35, rows 4 and 5: " Alpha " reaches column 41.
    TempFile config("foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 35\n"
                    "menuy1 = 4\nmenu1items = 2\nmenu1_A = \" Alpha \"\nkey1_A = a\nmenu1_B = \" Beta  \"\n"
                    "key1_B = b\n");
    const std::string art = LIGHTBAR_SOURCE_DIR "/examples/background.ans";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        unsigned short columns, rows;
        int status;
        std::string err;  // empty: the menu is drawn and Enter chooses "a"
    } cases[] = {
        // --at 30,8: " Alpha " at 30-36, " Zulu " at 37-42, rows 8 and 9.
        {"menu, too narrow", menu_command({"--at", "30,8"}), 40, 10, 1,
         "lightbar: the menus need 42 \u00D7 9; this terminal is 40 \u00D7 10 (--no-size-check draws them anyway)\n"},
        {"menu, too low", menu_command({"--at", "30,8"}), 80, 8, 1,
         "lightbar: the menus need 42 \u00D7 9; this terminal is 80 \u00D7 8 (--no-size-check draws them anyway)\n"},
        {"menu, just big enough", menu_command({"--at", "30,8"}), 42, 9, 0, ""},
        {"menu, --no-size-check", menu_command({"--at", "30,8", "--no-size-check"}), 40, 10, 0, ""},
        {"menu, no size told", menu_command({"--at", "30,8"}), 0, 0, 0, ""},
        {"run, too narrow", {BINARY, "run", config.path()}, 40, 10, 1,
         "lightbar: the menus need 41 \u00D7 5; this terminal is 40 \u00D7 10 (--no-size-check draws them anyway)\n"},
        {"run, just big enough", {BINARY, "run", config.path()}, 41, 5, 0, ""},
        {"run, --no-size-check", {BINARY, "run", config.path(), "--no-size-check"}, 40, 10, 0, ""},
        // The art behind the menu is held with the paint, and dropped with it.
        {"run with art, too narrow", {BINARY, "run", config.path(), "--background", art}, 40, 10, 1,
         "lightbar: the menus need 41 \u00D7 5; this terminal is 40 \u00D7 10 (--no-size-check draws them anyway)\n"},
        {"run with art, just big enough", {BINARY, "run", config.path(), "--background", art}, 41, 5, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = Stream::terminal;
        setup.columns = c.columns;
        setup.rows = c.rows;
        PtyRun pty;
        ASSERT_TRUE(pty.start(c.args, setup));
        if (c.status == 0) {
            ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return s.all_text().find(" Alpha ") != std::string::npos; }))
                << pty.err();
            pty.send("\r");
        }
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_EQ(pty.status(), c.status);
        // `menu` prints its answer as a line.
        EXPECT_EQ(pty.out(), c.status != 0 ? "" : c.args[1] == "menu" ? "a\n" : "a");
        EXPECT_EQ(pty.err(), c.err);
        if (c.status != 0) {
            EXPECT_EQ(pty.terminal_bytes(), "") << "something was drawn";
        }
    }
}

// A change of the terminal's size repaints the whole screen as the run has
// drawn it: the bytes sent after it alone show the menus with the bar where
// the user left it.
TEST(TerminalSize, AResizedTerminalIsRepaintedFromTheScreenModel)
{
    for (const char* title : {"", "Pick one"}) {
        SCOPED_TRACE(title);
        std::vector<std::string> options;
        if (*title)
            options = {"--title", title};
        PtyRun pty;
        ASSERT_TRUE(pty.start(menu_command(options)));
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_items_with_bar_on(s, 2); }))
            << describe(pty.screen()) << pty.err();
        pty.send("\x1b[B");
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_items_with_bar_on(s, 3); }))
            << describe(pty.screen());
        size_t before = pty.terminal_bytes().size();
        pty.resize(30, 100);
        auto repainted = [&] {
            VtermScreen after;
            after.feed(pty.terminal_bytes().substr(before));
            return shows_items_with_bar_on(after, 3) && after.text(3, 1, 8) == (*title ? title : "        ");
        };
        ASSERT_TRUE(pty.wait_for([&](const VtermScreen&) { return repainted(); }))
            << "sent after the resize: " << pty.terminal_bytes().substr(before);
        EXPECT_TRUE(shows_items_with_bar_on(pty.screen(), 3)) << describe(pty.screen());
        pty.send("\r");
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_EQ(pty.status(), 0);
        EXPECT_EQ(pty.out(), "b\n");
        EXPECT_EQ(pty.err(), "");
    }
}

}  // namespace
}  // namespace lightbar::testing
