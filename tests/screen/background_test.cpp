// --background: ANSI art drawn behind the menu, by preview (into a pipe, as
// an SVG picture, on a terminal) and by a run on this terminal; refused art
// draws nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"
#include "terminal_checks.h"

namespace lightbar::testing {
namespace {

// A frame in blue on row 1, a green band across row 3 that menu 1's first
// item is painted over, then Ctrl+Z, a SAUCE comment block of one line and
// the SAUCE record that counts it.
const std::string ART = "\x1b[1;1H\x1b[0;34m\xc9\xcd\xcd\xbb\x1b[3;1H\x1b[0;32mXXXXXXXXXXXXXXXXXXXX";
// The trailer follows the art directly: Ctrl+Z, the COMNT block, then the record as the last 128
// bytes, where SAUCE readers look for it. "SAUCE00" is 7 bytes and the blanks are 121, which makes
// the 128.
std::string art_file()
{
    std::string sauce = "SAUCE00" + std::string(121, ' ');
    // Offset 104 is the record's count of comment lines. It must agree with the block written
    // below, 5 bytes of COMNT and 64 for its one line, or the count would point to another start
    // of the trailer.
    sauce[104] = 1;  // one comment line
    return ART + "\x1a" + "COMNT" + std::string(64, 'c') + sauce;
}

// The options go after the subcommand as given, so the caller puts the configuration's path among
// them.
ChildResult run_preview(const std::vector<std::string>& options)
{
    std::vector<std::string> args = {BINARY, "preview"};
    args.insert(args.end(), options.begin(), options.end());
    return run_command(args);
}

// The expected output is put together from a preview without art, so the test pins what the art
// adds: its bytes first, then the same paint. With raw the four high bytes go out unchanged; with
// cp437 0xC9, 0xCD, 0xCD and 0xBB become U+2554, U+2550, U+2550 and U+2557 in UTF-8.
TEST(Background, PreviewIntoAPipeSendsTheArtWithoutItsTrailerThenThePaint)
{
    TempFile config(TWO_MENUS);
    TempFile art(art_file(), ".ans");
    ChildResult bare = run_preview({config.path()});
    // bare.out is the baseline of both cases below, so a failed preview ends the test here.
    ASSERT_EQ(bare.status, 0);
    struct Case {
        const char* charset;
        std::string art;  // as it is sent
    };
    const Case cases[] = {
        {"raw", ART},
        {"cp437", "\x1b[1;1H\x1b[0;34m\u2554\u2550\u2550\u2557\x1b[3;1H\x1b[0;32mXXXXXXXXXXXXXXXXXXXX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        ChildResult result = run_preview({config.path(), "--background", art.path(), "--charset", c.charset});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // The menu's texts are ASCII: its paint is the same in both.
        EXPECT_EQ(result.out, c.art + bare.out);
    }
}

TEST(Background, TheSvgPicturesTheMenuOverTheArt)
{
    TempFile config(TWO_MENUS);
    TempFile art(art_file(), ".ans");
    TempFile svg("", ".svg");
    ChildResult result =
        run_preview({config.path(), "--background", art.path(), "--charset", "cp437", "--svg", svg.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::vector<std::string> texts;
    std::string picture = svg.read();
    for (size_t at = 0; (at = picture.find("<g fill", at)) != std::string::npos; ++at)
        texts.push_back(picture.substr(at, picture.find('\n', at) - at));
    // The bar (yellow) and Alpha stand in the band, which shows on either
    // side of them.
    const std::vector<std::string> expected = {
        svg_cells(1, 1, "#0000AA", "\u2554\u2550\u2550\u2557"),
        svg_cells(1, 3, "#00AA00", "XXXX"),
        svg_cells(5, 3, "#FFFF55", "Alpha"),
        svg_cells(10, 3, "#00AA00", "XXXXXXXXXXX"),
        svg_cells(5, 4, "#AAAAAA", "Bravo"),
        svg_cells(11, 4, "#AAAAAA", "item"),
        svg_cells(5, 5, "#AAAAAA", "Charlie"),
        svg_cells(30, 10, "#AAAAAA", "Delta"),
        svg_cells(30, 11, "#AAAAAA", "Echo"),
    };
    EXPECT_EQ(texts, expected) << picture;
}

TEST(Background, RefusedArtIsOneLineAndNothingIsDrawn)
{
    TempFile config(TWO_MENUS);
    struct Case {
        const char* name;
        std::string art;
        std::string error;  // after "lightbar: PATH: "
    };
    std::string tall;
    // A row is 6 bytes, so the line feed that ends row 25 is byte 24 * 6 + 5 = 149, counted from
    // 0. It moves the cursor to row 26, and that is the offset the error names.
    for (int row = 1; row <= 26; ++row)
        tall += "line\r\n";
    const Case cases[] = {
        {"a title", "Hi\x1b]2;owned\x07",
         "offset 2: \"\\e]\" starts an operating system command (it could retitle the terminal): art may hold "
         "only colours, cursor moves, erases and cursor save/restore"},
        {"a mode change", "\x1b[?25lHi", "offset 0: \"\\e[?25l\" sets a terminal mode: art may hold only colours, "
                                         "cursor moves, erases and cursor save/restore"},
        {"taller than the screen", tall, "offset 149: the art reaches row 26: the screen has 25 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile art(c.art, ".ans");
        const std::string line = "lightbar: " + art.path() + ": " + c.error + "\n";
        // The path is taken from a TempFile and the file is removed at once, so a file found there
        // afterwards is one the commands wrote.
        TempFile svg("", ".svg");
        ::unlink(svg.path().c_str());
        const std::vector<std::vector<std::string>> commands = {
            {BINARY, "preview", config.path(), "--background", art.path()},
            {BINARY, "preview", config.path(), "--background", art.path(), "--svg", svg.path()},
            {BINARY, "run", config.path(), "--background", art.path()},
        };
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.back());
            // Enter is ready on standard input, so a run that accepted the art would choose an
            // item and finish with status 0 instead of waiting.
            ChildResult result = run_command(command, "\r");
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, line);
        }
        EXPECT_NE(::access(svg.path().c_str(), F_OK), 0) << "a picture was written";
        // On a terminal, the screen stays as it was.
        PtyRun pty;
        // Gives the screen something to lose: on a blank screen an erase would go unnoticed.
        pty.show_first("\x1b[1;1Huser@host:~$ lightbar preview menu.cfg\r\n");
        const std::string before = pty.screen_before_start().all_text();
        ASSERT_TRUE(pty.start({BINARY, "preview", config.path(), "--background", art.path()}, Stdout::terminal));
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_EQ(pty.status(), 2);
        EXPECT_EQ(pty.err(), line);
        // Stricter than the comparison of screens below: even a sequence with no visible effect,
        // such as a colour reset, would fail here.
        EXPECT_EQ(pty.terminal_bytes(), "");
        EXPECT_EQ(pty.screen().all_text(), before);
    }
}

TEST(Background, ARunOnThisTerminalDrawsTheArtAndRepaintsItAfterAResume)
{
    TempFile config(TWO_MENUS);
    TempFile art(art_file(), ".ans");
    TempFile copy("", ".out");
    PtyRun pty;
    ChildSetup setup;
    setup.input = Stream::terminal;
    setup.job = Job::foreground;
    ASSERT_TRUE(pty.start({BINARY, "run", config.path(), "--background", art.path(), "--charset", "cp437", "--screen",
                           copy.path()},
                          setup));
    // The cell's colours are in the configuration's order, where 1 is blue, although the art asks
    // for it with code 34; green, code 32, is 2. The X's on both sides of Alpha show that the menu
    // is painted over the band and not under it.
    auto art_and_menus = [](const VtermScreen& s) {
        return s.alternate_screen() && s.text(1, 1, 4) == "\u2554\u2550\u2550\u2557" && s.cell(1, 1).foreground == 1 &&
               s.text(1, 3, 20) == "XXXXAlphaXXXXXXXXXXX" && s.cell(1, 3).foreground == 2 &&
               shows_menus_with_bar_on(s, 0);
    };
    ASSERT_TRUE(pty.wait_for(art_and_menus)) << describe(pty.screen());

    pty.signal(SIGTSTP);
    ASSERT_TRUE(pty.wait_stopped()) << "the run did not stop";
    // Waiting until the alternate screen is left matters for the check after SIGCONT:
    // art_and_menus asks for that screen, so it cannot be met by what was drawn before the stop.
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return !s.alternate_screen(); }));
    pty.signal(SIGCONT);
    ASSERT_TRUE(pty.wait_for(art_and_menus)) << "after resuming:\n" << describe(pty.screen());

    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0) << pty.err();
    EXPECT_EQ(pty.out(), "a");
    // The copy holds the menu's own bytes, as a scripted run paints them.
    TempFile scripted("", ".out");
    // This run has no art and is not stopped, so equal copies mean that neither the art nor the
    // repaint after the resume reaches the --screen file.
    ChildResult plain = run_command({BINARY, "run", config.path(), "--screen", scripted.path()}, "\r");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(copy.read(), scripted.read());
}

}  // namespace
}  // namespace lightbar::testing
