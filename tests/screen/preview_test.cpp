// `lightbar preview`: the first screen of a run, painted without waiting for
// a key, on a terminal, into a pipe and as an SVG picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "menu/config_writer.h"
#include "screenmodel/screen_model.h"
#include "pty_run.h"
#include "terminal_checks.h"

namespace lightbar::testing {
namespace {

constexpr char SHELL_SCREEN[] = "\x1b[1;1Huser@host:~$ lightbar preview menu.cfg\r\n";

TEST(Preview, PaintsTheFirstScreenOnATerminalAndEndsByItself)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    pty.show_first(SHELL_SCREEN);
    ASSERT_TRUE(pty.start({BINARY, "preview", config.path()}, Stdout::terminal));
    // No key is sent: the preview ends on its own.
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_TRUE(pty.exited());
    EXPECT_EQ(pty.status(), 0) << pty.err();
    EXPECT_EQ(pty.out(), "");
    const VtermScreen& screen = pty.screen();
    // The picture stays: the screen was cleared, then painted as a run paints it.
    EXPECT_TRUE(shows_menus_with_bar_on(screen, 0)) << describe(screen);
    EXPECT_EQ(screen.row_text(1).find("user@host"), std::string::npos);
    EXPECT_FALSE(screen.alternate_screen());
    // The terminal is restored: colours, cursor and mode; the cursor waits
    // on the last row, below the menus.
    SeenCell pen = screen.pen();
    EXPECT_TRUE(pen.default_foreground && pen.default_background);
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now()));
}

TEST(Preview, InPlaceKeepsWhatTheScreenShowed)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    pty.show_first(SHELL_SCREEN);
    ASSERT_TRUE(pty.start({BINARY, "preview", config.path(), "--in-place"}, Stdout::terminal));
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_TRUE(shows_menus_with_bar_on(pty.screen(), 0)) << describe(pty.screen());
    EXPECT_NE(pty.screen().row_text(1).find("user@host"), std::string::npos);
    EXPECT_EQ(pty.screen().cursor_row(), 2);
    EXPECT_EQ(pty.screen().cursor_column(), 1);
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now()));
}

TEST(Preview, IntoAPipeWritesTheBytesARunPaintsFirst)
{
    TempFile config(TWO_MENUS);
    ChildResult preview = run_command({BINARY, "preview", config.path()});
    ASSERT_TRUE(preview.exited);
    EXPECT_EQ(preview.status, 0) << preview.err;
    // A scripted run whose input ends at once paints the first screen and hangs up.
    TempFile screen;
    ChildResult run = run_command({BINARY, "run", config.path(), "--screen", screen.path()}, "");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(preview.out, screen.read());
    VtermScreen terminal;
    terminal.feed(preview.out);
    EXPECT_TRUE(shows_menus_with_bar_on(terminal, 0)) << describe(terminal);
}

TEST(Preview, CodePage437IsTranslatedAndControlSequencesKept)
{
    TempFile config(
        config_writer::ConfigText().colours({15, 1, 7, 0}).menus(1).menu(1, 2, 2, 1).item_text(1, 1, "\xC9\xCD\xBB"));
    ChildResult raw = run_command({BINARY, "preview", config.path()});
    EXPECT_EQ(raw.out, "\x1b[2;2H\x1b[1;37m\x1b[44m\xC9\xCD\xBB");
    ChildResult cp437 = run_command({BINARY, "preview", config.path(), "--charset", "cp437"});
    EXPECT_EQ(cp437.out, "\x1b[2;2H\x1b[1;37m\x1b[44m╔═╗");
    ChildResult bad = run_command({BINARY, "preview", config.path(), "--charset", "latin1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
}

TEST(Preview, SvgShowsEachItemInItsColoursWithTheBar)
{
    TempFile config(TWO_MENUS);
    TempFile picture("", ".svg");
    ChildResult result = run_command({BINARY, "preview", config.path(), "--svg", picture.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");  // nothing painted
    std::string svg = picture.read();
    ASSERT_EQ(svg.rfind("<svg ", 0), 0u) << svg;
    EXPECT_NE(svg.find("width=\"720\" height=\"400\""), std::string::npos);
    auto rect = [](const Item& item, const char* fill) {
        return "<rect x=\"" + std::to_string((item.column - 1) * 9) + "\" y=\"" + std::to_string((item.row - 1) * 16) +
               "\" width=\"" + std::to_string(std::string(item.text).size() * 9) + "\" height=\"16\" fill=\"" + fill +
               "\"/>";
    };
    // The bar: red behind "Alpha", in yellow; every other item on blue, in light grey.
    EXPECT_NE(svg.find(rect(TWO_MENUS_ITEMS[0], "#AA0000")), std::string::npos) << svg;
    EXPECT_NE(svg.find(svg_cells(TWO_MENUS_ITEMS[0].column, TWO_MENUS_ITEMS[0].row, "#FFFF55", "Alpha") + "\n"),
              std::string::npos)
        << svg;
    for (int i = 1; i < 5; ++i) {
        EXPECT_NE(svg.find(rect(TWO_MENUS_ITEMS[i], "#0000AA")), std::string::npos) << TWO_MENUS_ITEMS[i].text;
        // Each word is drawn on its own, at its cells.
        std::string text = TWO_MENUS_ITEMS[i].text;
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find(' ', start), text.size());
            std::string word = text.substr(start, end - start);
            std::string element = svg_cells(TWO_MENUS_ITEMS[i].column + static_cast<int>(start),
                                            TWO_MENUS_ITEMS[i].row, "#AAAAAA", word) + "\n";
            EXPECT_NE(svg.find(element), std::string::npos) << element;
            start = end + 1;
        }
    }
    std::string bar = rect(TWO_MENUS_ITEMS[0], "#AA0000");
    EXPECT_EQ(svg.find("#AA0000", svg.find(bar) + bar.size()), std::string::npos) << "only the bar is red";
    EXPECT_EQ(svg.find("#AA0000"), svg.find(bar) + bar.size() - 10);
}

TEST(Preview, UnreadableFilesAndPicturesAreReported)
{
    ChildResult missing = run_command({BINARY, "preview", "/nonexistent/menu.cfg"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "lightbar: /nonexistent/menu.cfg: No such file or directory\n");

    TempFile config(TWO_MENUS);
    ChildResult unwritable = run_command({BINARY, "preview", config.path(), "--svg", "/nonexistent/x.svg"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "lightbar: /nonexistent/x.svg: No such file or directory\n");

    // On a terminal, an unreadable file leaves the screen as it was.
    PtyRun pty;
    pty.show_first(SHELL_SCREEN);
    ASSERT_TRUE(pty.start({BINARY, "preview", "/nonexistent/menu.cfg"}, Stdout::terminal));
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 2);
    EXPECT_EQ(pty.terminal_bytes(), "");
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now()));
}

}  // namespace
}  // namespace lightbar::testing
