// lightbar edit on a pseudo-terminal, read back by a real terminal
// emulator: the alternate screen, a terminal too small, the status line's
// row, a resize, a file changed on disk meanwhile, and SIGTERM.
#include <gtest/gtest.h>

#include <csignal>

#include "pty_run.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::testing {
namespace {

// Runs `lightbar edit` on a pseudo-terminal and judges it by what a terminal emulator makes of its
// bytes. Each test goes through start(), which writes a configuration, puts a shell prompt on the
// screen and launches the editor. A wait on the status line stands between sending keys and
// looking at the screen, because the editor draws in its own time. Exit status, file bytes and,
// where the terminal must come back unchanged, its text, cursor and modes are checked after the
// process has ended.
const std::string BINARY = LIGHTBAR_BINARY;

// The CR LF leaves the cursor at row 2, column 1. expect_as_before() feeds the same bytes to a
// fresh screen to learn what must come back.
constexpr char SHELL_SCREEN[] = "\x1b[1;1Huser@host:~$ lightbar edit menu.cfg\r\n";

const std::string MENU =
    "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\n"
    "menux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = Open\nkey1_A = o\nmenu1_B = Quit\nkey1_B = q\n";

bool row_starts(const VtermScreen& screen, int row, const std::string& text)
{
    // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
    // row is not looked at.
    return screen.row_text(row).rfind(text, 0) == 0;
}

class EditOnTerminal : public ScratchDirTest {
protected:
    void start(ChildSetup setup = {})
    {
        config_ = write("menu.cfg", MENU);
        pty_.show_first(SHELL_SCREEN);
        // Set whatever the caller passed, so a caller's setup matters only for its other fields,
        // such as the rows.
        setup.input = Stream::terminal;
        ASSERT_TRUE(pty_.start({BINARY, "edit", config_}, setup));
    }
    bool wait_status(const std::string& text, int row = 25)
    {
        return pty_.wait_for([&](const VtermScreen& s) { return row_starts(s, row, text); });
    }
    // The terminal shows and behaves as before the edit.
    void expect_as_before()
    {
        VtermScreen before;
        before.feed(SHELL_SCREEN);
        EXPECT_EQ(pty_.screen().all_text(), before.all_text());
        EXPECT_FALSE(pty_.screen().alternate_screen());
        EXPECT_TRUE(pty_.screen().cursor_visible());
        EXPECT_EQ(pty_.screen().cursor_row(), before.cursor_row());
        EXPECT_TRUE(same_modes(pty_.mode_before(), pty_.mode_now()));
        EXPECT_EQ(pty_.modes_by_behaviour(), before.modes_by_behaviour());
    }

    PtyRun pty_;
    std::string config_;
};

TEST_F(EditOnTerminal, ShowsTheMenusOnTheAlternateScreenAndQuits)
{
    start();
    ASSERT_TRUE(wait_status("menu.cfg  menu 1 item 1 at 3,2")) << pty_.screen().all_text() << pty_.err();
    EXPECT_TRUE(pty_.screen().alternate_screen());
    EXPECT_EQ(pty_.screen().text(3, 2, 4), "Open");
    EXPECT_EQ(pty_.screen().cell(3, 2).background, 1);
    EXPECT_EQ(pty_.screen().cursor_row(), 2);
    EXPECT_EQ(pty_.screen().cursor_column(), 3);
    pty_.send("\x1b[B");
    ASSERT_TRUE(wait_status("menu.cfg  menu 1 item 2 at 3,3"));
    EXPECT_EQ(pty_.screen().cursor_row(), 3);
    // A lone Esc, with nothing after it, cancels the text being edited.
    pty_.send("\rab");
    // The four bytes of Quit and the typed ab make 6.
    ASSERT_TRUE(wait_status("editing menu1_B: 6/35 bytes"));
    EXPECT_EQ(pty_.screen().text(3, 3, 6), "Quitab");
    // The text starts at column 3, so 3 + 6 = 9 is the column just after its last character.
    EXPECT_EQ(pty_.screen().cursor_column(), 9);
    pty_.send("\x1b");
    ASSERT_TRUE(wait_status("menu.cfg  menu 1 item 2 at 3,3  text not changed"));
    // The two blanks show that the cancelled ab was wiped from the screen too.
    EXPECT_EQ(pty_.screen().text(3, 3, 6), "Quit  ");
    pty_.send("q");
    ASSERT_TRUE(pty_.wait_exit());
    EXPECT_EQ(pty_.status(), 0);
    expect_as_before();
    EXPECT_EQ(read_file(config_), MENU);
}

TEST_F(EditOnTerminal, ATerminalSmallerThan80By25IsRefused)
{
    ChildSetup setup;
    setup.rows = 24;
    start(setup);
    ASSERT_TRUE(pty_.wait_exit());
    EXPECT_EQ(pty_.status(), 1);
    EXPECT_EQ(pty_.err(), "lightbar: the menus need 80 × 25; this terminal is 80 × 24\n");
    expect_as_before();
}

TEST_F(EditOnTerminal, TheStatusLineIsRow26WhenThereIsOneAndMovesOnAResize)
{
    ChildSetup setup;
    setup.rows = 26;
    start(setup);
    // Replays the bytes received so far into a fresh screen of the given height, so that row 26
    // exists there, and also requires that row 25 does not name the file.
    auto status_on = [&](int rows, int row) {
        return pty_.wait_for([&, rows, row](const VtermScreen&) {
            VtermScreen seen(rows, 80);
            seen.feed(pty_.terminal_bytes());
            return row_starts(seen, row, "menu.cfg  menu 1") && seen.row_text(25).find("menu.cfg") == std::string::npos;
        });
    };
    ASSERT_TRUE(status_on(26, 26)) << pty_.err();
    // This takes row 26 away, so the status line has to move up to row 25.
    pty_.resize(25, 80);
    ASSERT_TRUE(wait_status("menu.cfg  menu 1"));
    pty_.send("q");
    ASSERT_TRUE(pty_.wait_exit());
    EXPECT_EQ(pty_.status(), 0);
}

TEST_F(EditOnTerminal, AFileChangedOnDiskIsNotOverwrittenWithoutAsking)
{
    start();
    ASSERT_TRUE(wait_status("menu.cfg  menu 1")) << pty_.err();
    // Written only once the status line shows that the editor has loaded the file; any earlier,
    // this could simply be the text it opens.
    std::string theirs = MENU + "; changed by someone else\n";
    write("menu.cfg", theirs);
    pty_.send("\x1b[1;2C\x13");
    ASSERT_TRUE(wait_status("menu.cfg changed on disk since it was read: overwrite it? (y/n)"));
    pty_.send("n");
    ASSERT_TRUE(wait_status("menu.cfg*  menu 1 item 1 at 4,2  not saved: menu.cfg left as it is"));
    EXPECT_EQ(read_file(config_), theirs);
    // The answer n kept the move as an unsaved change, so saving again has to ask again.
    pty_.send("\x13");
    ASSERT_TRUE(wait_status("menu.cfg changed on disk"));
    pty_.send("y");
    ASSERT_TRUE(wait_status("menu.cfg  menu 1 item 1 at 4,2  saved menu.cfg"));
    // Built from MENU and not from theirs: answering y drops the line that was added on disk.
    std::string ours = MENU;
    ours.replace(ours.find("menux1 = 3"), 10, "menux1 = 4");
    EXPECT_EQ(read_file(config_), ours);
    pty_.send("q");
    ASSERT_TRUE(pty_.wait_exit());
    EXPECT_EQ(pty_.status(), 0);
}

TEST_F(EditOnTerminal, SigtermInTheMiddleOfAnEditLeavesTheFileAndTheTerminal)
{
    start();
    ASSERT_TRUE(wait_status("menu.cfg  menu 1")) << pty_.err();
    pty_.send("\x1b[1;2B\r");  // a move, then the text being edited
    ASSERT_TRUE(wait_status("editing menu1_A: 4/35 bytes"));
    pty_.send("xyz");
    ASSERT_TRUE(wait_status("editing menu1_A: 7/35 bytes"));
    pty_.signal(SIGTERM);
    ASSERT_TRUE(pty_.wait_exit());
    // The process must die of the signal rather than exit by itself; status() then holds the
    // signal number.
    EXPECT_FALSE(pty_.exited());
    EXPECT_EQ(pty_.status(), SIGTERM);
    // Neither the finished move nor the half-typed text may reach the file.
    EXPECT_EQ(read_file(config_), MENU);
    expect_as_before();
}

}  // namespace
}  // namespace lightbar::testing
