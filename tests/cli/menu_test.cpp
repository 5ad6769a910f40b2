// `lightbar menu ITEM...`: a menu from the command line, laid out side by
// side, run as `lightbar run` runs a file, and written out by --print-config
// as the file that `run` reads for the same screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/keyed_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/child_process.h"

namespace lightbar::cli {
namespace {

using namespace lightbar::testing;

// Runs the built lightbar binary as a child process and compares its exit status, standard output,
// standard error and drawn bytes with literal expectations. The fixture's menu() assembles an
// argument list, run() starts the child with the keys on a pipe, and the file given to --screen is
// read back once the child has ended. Where a test needs a terminal or a shell pipeline, it starts
// the child itself or through run_with_keys(). Several tests print a configuration first, write it
// to the scratch directory and feed it to later runs, so the printing run must succeed before the
// rest means anything. The last test starts no menu: it holds a table in the documentation against
// two help texts.
const std::string BINARY = LIGHTBAR_BINARY;

// The colour sequences of the default colours: bright white on blue for the
// bar, light grey on black for the rest; and what closing sends.
const std::string BAR = "\x1b[1;37m\x1b[44m";
// The leading 0 resets the rendition before the colour is set. Without it an item drawn after the
// bar would keep the bar's bold attribute and come out bright white.
const std::string PLAIN = "\x1b[0;37m\x1b[40m";
// Expected at the end of a drawing only when the menu closed itself: after a choice, a cancel or a
// key handed back by --any-key. The Ctrl+S case and the cases whose input runs out expect a
// drawing that stops without it.
const std::string CLOSING = "\x1b[0;30m\x1b[40m";
// A scripted run whose keys end before the menu hands one back says so.
const std::string INPUT_ENDED = "lightbar: the input ended before a key was chosen\n";
// How a refusal for a text's length ends: with the option that would cut it.
const std::string CUT_HINT = " (--truncate cuts texts to fit)";

// True for a file of any kind, false when stat fails for whatever reason. Since run() removes the
// screen file before it starts the child, a true answer afterwards means that this very run
// created it.
bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A child's result with the drawing beside it. finish() returns only the base part, so run()
// assigns that through a cast and fills in the drawing separately.
struct Ran : ChildResult {
    // Read from the fixture's screen file after every run, so it says something only about a run
    // whose arguments passed that path to --screen.
    std::string screen;
};

class MenuCommand : public ScratchDirTest {
protected:
    // The base class goes first because the path below is built from its scratch directory.
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        screen_ = dir_ + "/screen.out";
    }

    // lightbar ARGS on the C locale (or `locale`), with `keys` on a pipe as
    // standard input (for `menu`, through --keys - unless ARGS name the
    // keys); standard output to the file `out` when one is named.
    Ran run(const std::vector<std::string>& args, const std::string& keys = "", const std::string& out = "",
            const std::string& locale = "C")
    {
        // One test calls run() many times with the same path. Without this a refused run would
        // find the drawing of the run before it, and the checks that nothing was drawn would fail.
        // The result is ignored because the file is often not there.
        std::remove(screen_.c_str());
        // The locale is set through env, so it reaches the child alone and the test process keeps
        // its own. LC_ALL overrides LANG and the other LC_ variables the tests may have been
        // started with.
        std::vector<std::string> all = {"/usr/bin/env", "LC_ALL=" + locale, BINARY};
        // The word after the script becomes the shell's $0, here the output path, and the rest
        // become "$@", so neither needs quoting of its own. With exec the command replaces the
        // shell, and the status collected is that of lightbar.
        if (!out.empty())
            all = {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", out, "/usr/bin/env", "LC_ALL=" + locale, BINARY};
        all.insert(all.end(), args.begin(), args.end());
        // The pair goes right after "menu", not at the end, where a "--" among the arguments would
        // turn it into items. With args {menu, o:Open} the list holds 5 words; end - 2 + 1 is
        // index 4, just past "menu". A test that names --keys itself keeps standard input for
        // other use. args must not be empty, since front() is read.
        if (args.front() == "menu" && std::find(args.begin(), args.end(), "--keys") == args.end())
            all.insert(all.end() - static_cast<long>(args.size()) + 1, {"--keys", "-"});
        ChildProcess child(all, ChildProcess::Input::pipe);
        // The keys go into the pipe before it is closed, and the close is what gives the child its
        // end of input. A menu that has not been answered by then ends with status 3 instead of
        // waiting for more.
        child.send(keys);
        child.close_input();
        Ran ran;
        // Only the ChildResult part is assigned. The drawing is read after finish() has returned,
        // when the child can add nothing more to the file.
        static_cast<ChildResult&>(ran) = finish(child);
        ran.screen = read_file(screen_);
        return ran;
    }

    // Puts "menu" in front and `extra` behind, so {o:Open} with {--print-config} gives menu o:Open
    // --print-config. The items may include options too, but if they held a "--", whatever `extra`
    // adds would be read as items.
    std::vector<std::string> menu(std::vector<std::string> items, const std::vector<std::string>& extra = {})
    {
        items.insert(items.begin(), "menu");
        items.insert(items.end(), extra.begin(), extra.end());
        return items;
    }

    // The path a test hands to --screen. run() removes and reads this file but does not add the
    // option, so a test that wants a drawing must name it in its arguments.
    std::string screen_;
};

// Compares the printed file byte for byte, which also pins the order of its lines, the blank line
// before each menu and the quoting.
TEST_F(MenuCommand, PrintsTheConfigurationOfItsLayout)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string config;
    };
    const std::string head = "; Written by lightbar menu --print-config.\n";
    // A menu is its longest text plus a blank on each side: "Save as" has 7 characters, so the
    // padded texts have 9. The next menu begins at the column after that: 3 + 7 = 10 for "Alpha",
    // then 10 + 5 = 15 for "Zed". In "::a:b" the first colon is the key and the second the
    // separator, so the text keeps its own colon. On the C locale the two bytes of the accented
    // letter count as two columns, hence six blanks after it in a width of 12.
    const Case cases[] = {
        {"one menu: as wide as its longest text and a blank each side",
         {"o:Open", "s:Save as", "q:Quit"},
         head + "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\n"
                "\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 3\n"
                "menu1_A = \" Open    \"\nkey1_A = \"o\"\n"
                "menu1_B = \" Save as \"\nkey1_B = \"s\"\n"
                "menu1_C = \" Quit    \"\nkey1_C = \"q\"\n"},
        {"--next: the next menu starts where the last one ends",
         {"a:Alpha", "b:Be", "--next", "z:Zed", "--next", "9:Nine"},
         head + "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 3\n"
                "\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\n"
                "menu1_A = \" Alpha \"\nkey1_A = \"a\"\nmenu1_B = \" Be    \"\nkey1_B = \"b\"\n"
                "\nmenux2 = 10\nmenuy2 = 2\nmenu2items = 1\n"
                "menu2_A = \" Zed \"\nkey2_A = \"z\"\n"
                "\nmenux3 = 15\nmenuy3 = 2\nmenu3items = 1\n"
                "menu3_A = \" Nine \"\nkey3_A = \"9\"\n"},
        {"--at and --colours",
         {"x:Exit", "--at", "10,5", "--colours", "14,4,3,0"},
         head + "foretag = 14\nbacktag = 4\nforeuntag = 3\nbackuntag = 0\nmenus = 1\n"
                "\nmenux1 = 10\nmenuy1 = 5\nmenu1items = 1\n"
                "menu1_A = \" Exit \"\nkey1_A = \"x\"\n"},
        {"quotes, backslashes, colons and bytes 128-255 are kept",
         {"\":Say \"hi\"", "\\:Back\\slash", "::a:b", "e:Caf\xc3\xa9"},
         head + "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\n"
                "\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 4\n"
                "menu1_A = \" Say \\\"hi\\\"   \"\nkey1_A = \"\\\"\"\n"
                "menu1_B = \" Back\\\\slash \"\nkey1_B = \"\\\\\"\n"
                "menu1_C = \" a:b        \"\nkey1_C = \":\"\n"
                "menu1_D = \" Caf\xc3\xa9      \"\nkey1_D = \"e\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No keys are given, so the pipe is at its end from the start. Status 0 rather than 3
        // shows that printing does not wait for a choice.
        Ran ran = run(menu(c.args, {"--print-config"}));
        ASSERT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.config);
        EXPECT_EQ(ran.err, "");
    }
}

// Checks the exact bytes of the drawing, so a change in the order of cursor moves and colours
// fails here even if the screen would look the same.
TEST_F(MenuCommand, PaintsAndHandsBackAsARunDoes)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string out;
        std::string screen;
        // Defaults to nothing, so only the two cases whose input runs out have to name a message.
        std::string err = "";
    };
    // The first painting, before a key is read. Positions are row;column, so 2;3 is row 2, column
    // 3. Items come menu by menu, each with its own position and colours, and only item 1 of menu
    // 1 has the bar's.
    const std::string two_menus = "\x1b[2;3H" + BAR + " Alpha \x1b[3;3H" + PLAIN + " Be    \x1b[2;10H" + PLAIN + " Zed ";
    const std::vector<std::string> items = {"a:Alpha", "b:Be", "--next", "z:Zed"};
    std::vector<std::string> any_key = items;
    any_key.push_back("--any-key");
    // A move repaints just the two items concerned: Tab draws Alpha plain and Zed with the bar.
    // Keys are case-sensitive, so "B" is ignored where "b" chooses. Ctrl+S under --any-key answers
    // with two carriage returns and the line's newline. Colours use the PC numbering, in which red
    // and blue trade places against the ANSI codes: 14 is bright yellow (1;33), background 4 is
    // red (41) and 3 is cyan (36). --at 10,5 is column then row, so it appears as 5;10.
    const Case cases[] = {
        {"Enter on the first item", items, "\r", 0, "a\n", two_menus + CLOSING},
        {"Tab to the next menu, then Enter",
         items,
         "\t\r",
         0,
         "z\n",
         two_menus + "\x1b[2;3H" + PLAIN + " Alpha \x1b[2;10H" + BAR + " Zed \x1b[40m" + CLOSING},
        {"a hotkey typed", items, "b", 0, "b\n", two_menus + CLOSING},
        {"Escape: a cancel prints nothing", items, "\x1b", 130, "", two_menus + CLOSING},
        {"Ctrl+C", items, "\x03", 130, "", two_menus + CLOSING},
        {"keys no item has, and Ctrl+S, are ignored", items, "qB1\x7f\x13", 3, "", two_menus, INPUT_ENDED},
        {"an ignored key, then a hotkey", items, "Bb", 0, "b\n", two_menus + CLOSING},
        {"--any-key: a key no item has", any_key, "q", 5, "q\n", two_menus + CLOSING},
        {"--any-key: Ctrl+S", any_key, "\x13", 5, "\r\r\n", two_menus},
        {"--any-key: Escape still prints nothing", any_key, "\x1b", 130, "", two_menus + CLOSING},
        {"the input ends first", items, "", 3, "", two_menus, INPUT_ENDED},
        {"--at and --colours",
         {"x:Exit", "y:Yes", "--at", "10,5", "--colours", "14,4,3,0"},
         "\r",
         0,
         "x\n",
         "\x1b[5;10H\x1b[1;33m\x1b[41m Exit \x1b[6;10H\x1b[0;36m\x1b[40m Yes  " + CLOSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran = run(menu(c.args, {"--screen", screen_}), c.keys);
        ASSERT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.screen, c.screen);
    }
}

TEST_F(MenuCommand, RefusesWhatWouldNotMakeAMenuWithOneLine)
{
    // Ten menus of one item, keys a to j, with the separator left out before the first because a
    // leading --next is refused for another reason. At 3 columns a menu they reach only column 32,
    // so the number of menus is the one limit they break.
    std::vector<std::string> ten_menus;
    for (int m = 0; m < 10; ++m) {
        if (m > 0)
            ten_menus.push_back("--next");
        ten_menus.push_back(std::string(1, static_cast<char>('a' + m)) + ":M");
    }
    // Each text is 30 characters, within the 33 an item may have, so the sum is what fails: three
    // menus of 32 columns from column 3 end at 3 + 96 - 1 = 98.
    std::vector<std::string> wide;
    for (int m = 0; m < 3; ++m) {
        if (m > 0)
            wide.push_back("--next");
        wide.push_back(std::string(1, static_cast<char>('a' + m)) + ":" + std::string(30, 'w'));
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // A case is meant to break one rule, so its message depends on that check and not on which of
    // several runs first. Control characters come back escaped in the message (\e, \t), which
    // keeps them from acting on the terminal that shows it.
    const Case cases[] = {
        {"no item", {}, "no ITEM given (KEY:TEXT, such as o:Open)"},
        {"no colon", {"open"}, "\"open\" is not KEY:TEXT (such as o:Open; --auto-keys takes plain texts)"},
        {"empty key", {":Open"}, "\":Open\": the key is empty"},
        {"empty text", {"o:"}, "\"o:\": the text is empty"},
        {"a key of two characters", {"op:Open"}, "\"op:Open\": the key \"op\" is more than one character"},
        {"a key used twice", {"o:Open", "--next", "o:Other"}, "\"o:Other\": the key \"o\" is also the key of \"o:Open\""},
        {"a move key", {"8:Eight"},
         "\"8:Eight\": the key \"8\" moves the bar (8, 2, 4, 6, Tab and Space do), so typing it cannot choose the item"},
        {"Space", {" :Blank"},
         "\" :Blank\": the key \" \" moves the bar (8, 2, 4, 6, Tab and Space do), so typing it cannot choose the item"},
        {"the ignored semicolon", {";:Semi"}, "\";:Semi\": the key \";\" is a key the menu ignores"},
        {"a control character", {"\x1b:Esc"}, "\"\\e:Esc\": the key \"\\e\" is not a printable character"},
        {"a control character in a text", {"t:Tab\there"}, "\"t:Tab\\there\": the text holds a control character"},
        {"a text longer than 33", {"l:" + std::string(34, 'x')},
         "\"l:" + std::string(34, 'x') + "\": the text is 34 characters long, more than 33" + CUT_HINT},
        {"10 menus", ten_menus, "10 menus, more than 9"},
        {"--next first", {"--next", "o:Open"}, "menu 1 has no items (--next must stand between items)"},
        {"--next last", {"o:Open", "--next"}, "menu 2 has no items (--next must stand between items)"},
        {"an unknown option", {"o:Open", "--bogus"}, "unknown option --bogus"},
        {"--any-key with --hotkeys-only", {"o:Open", "--any-key", "--hotkeys-only"},
         "--any-key hands back the keys that --hotkeys-only drops: give one of them"},
        {"--at off the screen", {"o:Open", "--at", "81,1"}, "--at \"81,1\" is not COL,ROW (column 1-80, row 1-25)"},
        {"--at not two numbers", {"o:Open", "--at", "3"}, "--at \"3\" is not COL,ROW (column 1-80, row 1-25)"},
        {"--colours out of range", {"o:Open", "--colours", "15,8,7,0"},
         "--colours \"15,8,7,0\" is not FT,BT,FU,BU (text colours 0-15, backgrounds 0-7)"},
        {"--colours: text on its own background", {"o:Open", "--colours", "1,1,7,0"},
         "--colours \"1,1,7,0\": a text colour equals its background, so that text cannot be seen"},
        {"--colours: a bar like the rest", {"o:Open", "--colours", "7,0,7,0"},
         "--colours \"7,0,7,0\": the bar has the colours of the other items, so it cannot be seen"},
        {"past column 80", wide, "the menus reach column 98 from column 3, row 2, past column 80" + CUT_HINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of using the layout must refuse it alike: a configuration that cannot be run
        // must not be printed either.
        for (const char* mode : {"--print-config", "--screen"}) {
            std::vector<std::string> extra = {mode};
            // --screen takes a value, so the path has to follow it directly.
            if (std::string(mode) == "--screen")
                extra.push_back(screen_);
            // The Enter makes a menu that was wrongly accepted end at once with a choice, which
            // then shows up as a wrong status and output.
            Ran ran = run(menu(c.args, extra), "\r");
            ASSERT_TRUE(ran.exited);
            EXPECT_EQ(ran.status, 2);
            EXPECT_EQ(ran.err, "lightbar: menu: " + c.message + "\n");
            EXPECT_EQ(ran.out, "");
            // The file must not even exist, so the arguments have to be checked before the screen
            // file is opened.
            EXPECT_FALSE(exists(screen_)) << "something was drawn";
        }
    }
}

// A configuration that cannot be written is a failure with a message, not
// a success.
TEST_F(MenuCommand, APrintedConfigurationThatCannotBeWrittenIsStatus1)
{
    // Every write to /dev/full fails with ENOSPC. A buffered stream may report that only when it
    // is flushed, so the program has to look at the result of the flush as well as that of the
    // writes. Status 1 sets this failure apart from the 2 of a refused command line.
    Ran ran = run({"menu", "o:Open", "--print-config"}, "", "/dev/full");
    ASSERT_TRUE(ran.exited);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "lightbar: standard output: No space left on device\n");
}

// What --print-config writes is a file that `run` reads for the same run,
// and that check passes without a finding but the one of a menu placed on
// row 25, which an 80x24 terminal lacks.
TEST_F(MenuCommand, ThePrintedConfigurationRunsTheSameMenu)
{
    // Three kinds of layout: several menus with the defaults; characters that need escaping, with
    // a place and colours of their own; and the widest texts on the last row. In the third, each
    // menu is 33 + 2 = 35 columns wide, so the two cover columns 1 to 35 and 36 to 70.
    const std::vector<std::vector<std::string>> menus = {
        {"o:Open", "s:Save as", "q:Quit", "--next", "u:Undo", "r:Redo", "--next", "k:Keys"},
        {"\":Quote \"it\"", "\\:Back\\slash", "::Colon", "e:Caf\xc3\xa9", "--at", "40,10", "--colours", "0,7,15,1"},
        {"a:" + std::string(33, 'a'), "--next", "b:" + std::string(33, 'b'), "--at", "1,25"},
    };
    // Enter, moves between and within menus, both cancels, a key that none of these items has,
    // Ctrl+S, a move with no choice after it, and no key at all.
    const std::string keys[] = {"\r", "\t\t2\r", "\x1b[D\x1b[A\r", "\x1b", "\x03", "z", "\x13", "2", ""};
    for (size_t i = 0; i < menus.size(); ++i) {
        SCOPED_TRACE("menu " + std::to_string(i + 1));
        Ran printed = run(menu(menus[i], {"--print-config"}));
        ASSERT_EQ(printed.status, 0) << printed.err;
        std::string config = write("printed.cfg", printed.out);

        // --strict makes warnings count in the status, so the third menu's two warnings give 1
        // where the others give 0.
        Ran checked = run({"check", "--strict", config});
        const std::string past_24 = " is below row 24: a terminal of 80x24, the size most have, does not show it\n";
        std::string findings = i < 2 ? "0 errors, 0 warnings\n"
                                     : config + ":11: warning: menu1_A (row 25, columns 1 to 35)" + past_24 + config +
                                           ":17: warning: menu2_A (row 25, columns 36 to 70)" + past_24 +
                                           "0 errors, 2 warnings\n";
        EXPECT_EQ(checked.status, i < 2 ? 0 : 1);
        EXPECT_EQ(checked.out, findings);
        EXPECT_EQ(checked.err, "");

        // With --any-key the menu hands back what `run` does, as a line
        // (nothing for a cancel).
        for (const std::string& k : keys) {
            SCOPED_TRACE(k);
            // --any-key is needed for the comparison, because `run` hands back keys that no item
            // has while `menu` ignores them by default. Both runs can use the same screen file
            // since run() copies its contents into the result before the next call removes it.
            Ran from_items = run(menu(menus[i], {"--screen", screen_, "--any-key"}), k);
            Ran from_file = run({"run", config, "--screen", screen_}, k);
            ASSERT_TRUE(from_items.exited && from_file.exited);
            EXPECT_EQ(from_items.status, from_file.status);
            // `run` writes the cancelling key itself where `menu` writes nothing, and an input
            // that ended leaves both empty. In the other cases the outputs differ by the newline
            // alone.
            bool nothing = from_file.status == 130 || from_file.out.empty();
            EXPECT_EQ(from_items.out, nothing ? "" : from_file.out + "\n");
            EXPECT_EQ(from_items.err, from_file.err);
            EXPECT_EQ(from_items.screen, from_file.screen);
            // Two runs that drew nothing would compare equal above, so the drawing must also have
            // something in it.
            EXPECT_FALSE(from_items.screen.empty());
        }
    }
}

// --print text and --print number answer with the item chosen, however it
// was chosen, and with nothing when no item was; the status tells which.
// The text is the item's as given, without the key --show-keys draws before
// it; with either engine, and for a file that `run` reads.  `menu` prints
// its answer as a line, nothing for a cancel, and ignores keys no item has
// (the input then ends first).
TEST_F(MenuCommand, PrintsTheChosenItemsTextOrNumber)
{
    // The check mark and the accented letter are multi-byte while run() uses the C locale, so the
    // answer must pass the bytes through as they were given.
    const std::vector<std::string> items = {"a:Alpha", "b:Beta two", "--next", "z:Caf\xc3\xa9 \xe2\x9c\x93"};
    // `run` and `menu` need a status each because stray keys end them differently: after "q" `run`
    // hands the key back with 5, while `menu` ignores it, reaches the end of the pipe and gives 3.
    struct Case {
        const char* name;
        std::string keys;
        int status;       // of `run`
        int menu_status;  // of `menu`
        std::string text, number, key;
    } cases[] = {
        {"Enter on the first item", "\r", 0, 0, "Alpha", "1.1", "a"},
        {"Down and Enter", "\x1b[B\r", 0, 0, "Beta two", "1.2", "b"},
        {"Tab to the next menu and Enter", "\t\r", 0, 0, "Caf\xc3\xa9 \xe2\x9c\x93", "2.1", "z"},
        {"a hotkey typed", "z", 0, 0, "Caf\xc3\xa9 \xe2\x9c\x93", "2.1", "z"},
        {"Escape", "\x1b", 130, 130, "", "", "\x1b"},
        {"Ctrl+C", "\x03", 130, 130, "", "", "\x03"},
        {"a key no item has", "q", 5, 3, "", "", "q"},
        {"Ctrl+S", "\x13", 5, 3, "", "", "\r\r"},
        {"the input ends first", "", 3, 3, "", "", ""},
    };
    // An empty list stands for the default engine, with no option added. A build that defines
    // LIGHTBAR_IMAGE goes through the same cases a second time with --image.
    std::vector<std::vector<std::string>> engines = {{}};
#ifdef LIGHTBAR_IMAGE
    engines.push_back({"--image", LIGHTBAR_IMAGE});
#endif
    // Gives the "run" source below the same menu as a file, so one set of expected answers serves
    // all three sources.
    Ran printed = run(menu(items, {"--print-config"}));
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::string config = write("printed.cfg", printed.out);
    for (const auto& engine : engines) {
        for (const char* source : {"menu", "menu --show-keys", "run"}) {
            for (const Case& c : cases) {
                for (const char* print : {"key", "text", "number"}) {
                    SCOPED_TRACE(std::string(source) + ", " + c.name + ", --print " + print +
                                 (engine.empty() ? "" : " (--image)"));
                    std::vector<std::string> args = {"run", config};
                    if (std::string(source) != "run")
                        args = menu(items, std::string(source) == "menu" ? std::vector<std::string>{}
                                                                         : std::vector<std::string>{"--show-keys"});
                    args.insert(args.end(), {"--print", print});
                    args.insert(args.end(), engine.begin(), engine.end());
                    Ran ran = run(args, c.keys);
                    ASSERT_TRUE(ran.exited);
                    std::string p = print;
                    // Text and number are empty wherever no item was chosen, but the key is not:
                    // for Escape it is still the Escape character, which `run` prints along with
                    // status 130.
                    std::string answer = p == "text" ? c.text : p == "number" ? c.number : c.key;
                    if (std::string(source) == "run") {
                        EXPECT_EQ(ran.status, c.status);
                        EXPECT_EQ(ran.out, answer);
                        EXPECT_EQ(ran.err, c.status == 3 ? INPUT_ENDED : "");
                    } else {
                        EXPECT_EQ(ran.status, c.menu_status);
                        // `menu` prints only on a choice, so even --print key yields nothing after
                        // Escape or a stray key. `run` prints the answer whatever the status, and
                        // without a newline.
                        EXPECT_EQ(ran.out, c.menu_status == 0 ? answer + "\n" : "");
                        EXPECT_EQ(ran.err, c.menu_status == 3 ? INPUT_ENDED : "");
                    }
                }
            }
        }
    }
}

// The statuses of `run`, in every mode and with every engine: keys no item
// has (an upper-case letter whose lower case is a hotkey among them) and
// Ctrl+S are ignored unless --any-key is given.
TEST_F(MenuCommand, ExitsAsARunDoesInEveryMode)
{
    // The keys of every case lead to an ending of their own, so neither a pipe at its end nor a
    // terminal that stays open can affect the result, and standard error is empty throughout. In
    // "qZz" the first two keys are dropped and only the lower-case z chooses.
    const std::vector<std::string> items = {"a:Alpha", "b:Beta", "--next", "z:Zulu"};
    struct Case {
        std::string keys;
        int status;
        std::string out;
        bool any_key = false;
    } cases[] = {
        {"\r", 0, "a\n"},
        {"z", 0, "z\n"},
        {"\x1b", 130, ""},
        {"\x03", 130, ""},
        {"qZz", 0, "z\n"},
        {"\x13\r", 0, "a\n"},
        {"q", 5, "q\n", true},
        {"\x13", 5, "\r\r\n", true},
        {"\x1b", 130, "", true},
    };
    std::vector<std::vector<std::string>> engines = {{}};
#ifdef LIGHTBAR_IMAGE
    engines.push_back({"--image", LIGHTBAR_IMAGE});
#endif
    for (const auto& engine : engines) {
        for (ChildProcess::Input input : {ChildProcess::Input::pipe, ChildProcess::Input::terminal}) {
            for (const Case& c : cases) {
                bool terminal = input == ChildProcess::Input::terminal;
                SCOPED_TRACE((terminal ? "terminal, keys " : "pipe, keys ") + c.keys + (c.any_key ? " --any-key" : "") +
                             (engine.empty() ? "" : " (--image)"));
                // The fixture's run() feeds a pipe, so the command is built here in full, the
                // binary included, for run_with_keys().
                std::vector<std::string> args = {BINARY, "menu"};
                args.insert(args.end(), items.begin(), items.end());
                args.insert(args.end(), engine.begin(), engine.end());
                // On a terminal the keys must come from the terminal itself, so --keys is added
                // only for the pipe.
                if (!terminal)
                    args.insert(args.end(), {"--keys", "-"});
                if (c.any_key)
                    args.push_back("--any-key");
                // " Zulu " with its padding is the last item drawn, so seeing it on the terminal
                // means the whole menu is up before the keys are sent. For a pipe the text is not
                // looked at and `painted` stays true.
                KeyedRun ran = run_with_keys(args, input, c.keys, " Zulu ");
                ASSERT_TRUE(ran.painted);
                ASSERT_TRUE(ran.exited);
                EXPECT_EQ(ran.status, c.status);
                EXPECT_EQ(ran.out, c.out);
                EXPECT_EQ(ran.err, "");
            }
        }
    }
}

// What `menu` prints is a line: a `while read` loop gets each answer, and
// nothing at all for a cancel.
TEST_F(MenuCommand, TheAnswerIsALineThatAReadLoopReads)
{
    // `read` fails on a last line that has no newline, and the loop body would then be skipped. A
    // "got" line in the output therefore proves that the newline was written.
    struct Case {
        const char* name;
        std::string keys, print, out;
    } cases[] = {
        {"Enter on item 1", "\r", "key", "got [a]\n"},
        {"Down and Enter, the text", "\x1b[B\r", "text", "got [Beta two]\n"},
        {"Tab and Enter, the number", "\t\r", "number", "got [2.1]\n"},
        {"Escape: the loop runs no time", "\x1b", "key", ""},
        {"Ctrl+C, the text", "\x03", "text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = write("keys", c.keys);
        // The words after the script are $0, $1 and $2: the binary, the file of keys and the kind
        // of answer. Passing them this way keeps paths out of the shell's parsing.
        ChildProcess child({"/bin/sh", "-c",
                            "\"$0\" menu --keys \"$1\" --print \"$2\" a:Alpha 'b:Beta two' --next z:Zulu | "
                            "while read -r c; do echo \"got [$c]\"; done",
                            BINARY, keys, c.print},
                           ChildProcess::Input::pipe);
        child.close_input();
        ChildResult ran = finish(child);
        ASSERT_TRUE(ran.exited);
        // A pipeline's status is that of its last command, here the loop, so this is 0 even for
        // the cancels, where the menu itself ends with another status.
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, "");
    }
}

// After "--" every argument is an item, whatever it looks like; a command
// that takes no items still refuses what follows it.
TEST_F(MenuCommand, DoubleDashEndsTheOptions)
{
    // Only the last case uses this file: `run` needs a configuration it can read, so that the
    // argument after "--" is the only thing left to object to.
    Ran printed = run(menu({"o:Open"}, {"--print-config"}));
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::string config = write("printed.cfg", printed.out);
    // Where --auto-keys is given without --print the answer is the text, which is why Down and
    // Enter print "--next" and "--version" in full. In the title case the first "--" is consumed
    // as the value of --title and only the second ends the options.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string out, err;
    } cases[] = {
        {"an item that starts with a dash", {"menu", "--", "-:Back", "a:Apple"}, "\r", 0, "-\n", ""},
        {"its hotkey typed", {"menu", "--", "-:Back", "a:Apple"}, "a", 0, "a\n", ""},
        {"--next and option names after -- are texts",
         {"menu", "--auto-keys", "x:Exit", "--", "--next", "--title"},
         "\x1b[B\r",
         0,
         "--next\n",
         ""},
        {"--help and --version after -- are texts",
         {"menu", "--auto-keys", "--", "--help", "--version"},
         "\x1b[B\r",
         0,
         "--version\n",
         ""},
        {"--next after -- is no separator",
         {"menu", "a:Apple", "--", "--next"},
         "\r",
         2,
         "",
         "lightbar: menu: \"--next\" is not KEY:TEXT (such as o:Open; --auto-keys takes plain texts)\n"},
        {"an option's value of -- is that value", {"menu", "--title", "--", "--", "t:Two"}, "\r", 0, "t\n", ""},
        {"run takes no arguments after --",
         {"run", config, "--", "x"},
         "\r",
         2,
         "",
         "lightbar: The following argument was not expected: x\nTry 'lightbar --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran = run(c.args, c.keys);
        ASSERT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
    }
}

// Items "i001" up to "i<count>", one a line.
std::string numbered_lines(int count)
{
    // Numbers are padded to three digits: 7 gives "i007", 207 gives "i207". The count must stay
    // below 1000, since the pad length is an unsigned subtraction that would wrap round at four
    // digits. Zero gives an empty text.
    std::string lines;
    for (int i = 1; i <= count; ++i) {
        std::string number = std::to_string(i);
        lines += "i" + std::string(3 - number.size(), '0') + number + "\n";
    }
    return lines;
}

// Holds the default colours and stops before the count of menus, so a test appends from "menus = "
// on. It does not suit a run that is given --colours.
const std::string CONFIG_HEAD =
    "; Written by lightbar menu --print-config.\nforetag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n";

// A menu of more items than the rows below its first one hold flows into
// columns of equal length to its right, each a menu: Up and Down wrap in a
// column, Left and Right go to item 1 of the next.  Up to 9 columns.
TEST_F(MenuCommand, ItemsFlowIntoColumns)
{
    // Row 23 leaves rows 23, 24 and 25, so five items need two columns, split 3 and 2. "Three"
    // makes the first column 7 wide, which puts the second at 3 + 7 = 10, and the second takes its
    // width from its own texts.
    Ran five = run(menu({"a:One", "b:Two", "c:Three", "d:Four", "e:Five", "--at", "3,23", "--print-config"}));
    EXPECT_EQ(five.status, 0);
    EXPECT_EQ(five.err, "");
    EXPECT_EQ(five.out, CONFIG_HEAD + "menus = 2\n"
                                      "\nmenux1 = 3\nmenuy1 = 23\nmenu1items = 3\n"
                                      "menu1_A = \" One   \"\nkey1_A = \"a\"\nmenu1_B = \" Two   \"\nkey1_B = \"b\"\n"
                                      "menu1_C = \" Three \"\nkey1_C = \"c\"\n"
                                      "\nmenux2 = 10\nmenuy2 = 23\nmenu2items = 2\n"
                                      "menu2_A = \" Four \"\nkey2_A = \"d\"\nmenu2_B = \" Five \"\nkey2_B = \"e\"\n");

    // A column from row 2 takes at most 23 items, so 30 need two; they are then shared out evenly
    // rather than as 23 and 7.
    std::string thirty = write("thirty.txt", numbered_lines(30));  // two columns of 15
    // Leaving a column loses the row: Right from item 3 lands on item 1, not item 3. Left from the
    // first column goes round to the last, where one Down reaches its item 2, the 17th of the
    // list. Up from item 1 stays in the column and goes to its end.
    struct Move {
        const char* name;
        std::string keys, text, number;
    } moves[] = {
        {"Right: item 1 of column 2", "\x1b[C\r", "i016", "2.1"},
        {"Up from item 1: the last of column 1", "\x1b[A\r", "i015", "1.15"},
        {"Right from item 3: item 1 of column 2", "\x1b[B\x1b[B\x1b[C\r", "i016", "2.1"},
        {"Left from column 1: the last column", "\x1b[D\x1b[B\r", "i017", "2.2"},
        {"Up from item 1 of column 2: its last", "\x1b[C\x1b[A\r", "i030", "2.15"},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        for (const char* print : {"text", "number"}) {
            Ran ran = run(menu({"--items", thirty, "--auto-keys", "--print", print}), m.keys);
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.out, (std::string(print) == "text" ? m.text : m.number) + "\n");
            EXPECT_EQ(ran.err, "");
        }
    }

    // 207 is 9 columns of 23, the most that fits. Left goes round to column 9 and Up to its last
    // item, so the answer 9.23 proves that both limits are reached.
    Ran most = run(menu({"--items", write("most.txt", numbered_lines(207)), "--auto-keys", "--print", "number"}),
                   "\x1b[D\x1b[A\r");
    EXPECT_EQ(most.status, 0);
    EXPECT_EQ(most.out, "9.23\n");

    // Sixty texts of 30 letters need three columns of 32, which is too wide from column 3 although
    // the number of menus is fine. The letters repeat after 26, which does no harm because the
    // keys are assigned and not taken from the texts.
    std::string wide_lines;
    for (int i = 0; i < 60; ++i)
        wide_lines += std::string(30, static_cast<char>('a' + i % 26)) + "\n";
    // 208 is one item more than 9 x 23. In the second case nine menus are given, but on row 25 a
    // column holds one item, so the first menu splits in two and makes ten.
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {"208 items",
         {"--items", write("too_many.txt", numbered_lines(208)), "--auto-keys"},
         "the 208 items need 10 columns of up to 23 rows from row 2, more than the 9 menus a screen holds"},
        {"two items on row 25 with eight menus beside them: ten columns of one",
         {"a:A", "b:B", "--next", "c:C", "--next", "d:D", "--next", "e:E", "--next", "f:F", "--next", "g:G",
          "--next", "h:H", "--next", "i:I", "--next", "j:J", "--at", "3,25"},
         "the 10 items need 10 columns of up to 1 row from row 25, more than the 9 menus a screen holds"},
        {"three columns of 30 columns",
         {"--items", write("wide.txt", wide_lines), "--auto-keys"},
         "the menus reach column 98 from column 3, row 2, past column 80" + CUT_HINT},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Ran ran = run(menu(r.args), "\r");
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "lightbar: menu: " + r.err + "\n");
    }
}

// --truncate cuts what an item or the screen cannot hold, with an ellipsis
// ("..." where a byte is a column), the blanks before it dropped, and
// answers --print text with the whole text.
TEST_F(MenuCommand, TruncateCutsTextsToFit)
{
    // The ellipsis is three bytes but one column, so a cut text can reach the byte limit while it
    // is still narrower than 33 columns.
    const std::string x40(40, 'x'), dots = "\xe2\x80\xa6";
    std::string e40;
    for (int i = 0; i < 40; ++i)
        e40 += "\xc3\xa9";
    // On UTF-8 the limit is 33 bytes: 30 letters and the 3-byte ellipsis, 31 columns; 15 two-byte
    // letters and the ellipsis, 16 columns; or "a) ", 27 letters and the ellipsis. Three menus
    // share columns 3 to 80, which is 78, so each gets 26: two blanks, 23 letters and the
    // ellipsis. They start at 3, 29 and 55. Short texts are padded to the cut width, not to the
    // original one.
    struct Case {
        const char* name;
        const char* locale;
        std::vector<std::string> args;
        std::string config;  // after the colours
    } cases[] = {
        {"past 33 bytes, on a UTF-8 locale: the ellipsis's 3 bytes leave 31 columns",
         "C.UTF-8",
         {"a:" + x40, "b:Short"},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = \" " + std::string(30, 'x') + dots +
             " \"\nkey1_A = \"a\"\nmenu1_B = \" Short" + std::string(27, ' ') + "\"\nkey1_B = \"b\"\n"},
        {"on the C locale: three dots",
         "C",
         {"a:" + x40, "b:Short"},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = \" " + std::string(30, 'x') +
             "... \"\nkey1_A = \"a\"\nmenu1_B = \" Short" + std::string(29, ' ') + "\"\nkey1_B = \"b\"\n"},
        {"a blank before the cut is dropped",
         "C.UTF-8",
         {"a:" + std::string(29, 'x') + " yyyyyyyy"},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \" " + std::string(29, 'x') + dots +
             " \"\nkey1_A = \"a\"\n"},
        {"two-byte characters: the width that shows the most of them",
         "C.UTF-8",
         {"a:" + e40},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \" " + e40.substr(0, 30) + dots +
             " \"\nkey1_A = \"a\"\n"},
        {"with the key shown",
         "C.UTF-8",
         {"a:" + x40, "--show-keys"},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \" a) " + std::string(27, 'x') + dots +
             " \"\nkey1_A = \"a\"\n"},
        {"three menus cut to fit in 80 columns",
         "C.UTF-8",
         {"a:" + std::string(30, 'a'), "--next", "b:" + std::string(30, 'b'), "--next", "c:" + std::string(30, 'c')},
         "menus = 3\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \" " + std::string(23, 'a') + dots +
             " \"\nkey1_A = \"a\"\n\nmenux2 = 29\nmenuy2 = 2\nmenu2items = 1\nmenu2_A = \" " + std::string(23, 'b') +
             dots + " \"\nkey2_A = \"b\"\n\nmenux3 = 55\nmenuy3 = 2\nmenu3items = 1\nmenu3_A = \" " +
             std::string(23, 'c') + dots + " \"\nkey3_A = \"c\"\n"},
        {"texts that fit are left whole", "C.UTF-8", {"a:Apple"},
         "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \" Apple \"\nkey1_A = \"a\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = menu(c.args, {"--truncate", "--print-config"});
        // The locale is passed on here because it decides both the ellipsis and what counts as a
        // column. The empty keys and output path are there only to reach that parameter.
        Ran ran = run(args, "", "", c.locale);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ran.out, CONFIG_HEAD + c.config);
    }

    // The answer comes from the text as given, so cutting what is drawn must not shorten what a
    // script receives.
    Ran whole = run(menu({"a:" + x40, "--truncate", "--print", "text"}), "\r");
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out, x40 + "\n");

    // From column 3 a title has 78 columns, filled by 75 letters and three dots on the C locale.
    // It is drawn first, on the row above the menu, and is followed by a reset, after which the
    // bar sets its own colours.
    Ran title = run(menu({"a:A", "--truncate", "--title", std::string(90, 't'), "--screen", screen_}), "\r");
    EXPECT_EQ(title.status, 0);
    EXPECT_EQ(title.screen, PLAIN + "\x1b[1;3H" + std::string(75, 't') + "...\x1b[0m\x1b[2;3H" + BAR + " A " + CLOSING);

    // From column 75 only 6 columns are left. A text cut to 4 columns still needs its two blanks,
    // so two menus take 12 and would end at column 86; cutting cannot help and the run is refused.
    Ran narrow = run(menu({"a:xxxxx", "--next", "b:yyyyy", "--at", "75,2", "--truncate"}), "\r");
    EXPECT_EQ(narrow.status, 2);
    EXPECT_EQ(narrow.out, "");
    EXPECT_EQ(narrow.err,
              "lightbar: menu: the menus reach column 86 from column 75, past column 80, even with every text cut to "
              "4 columns\n");
}

// --items FILE|-: more items, one a line, after those of the command line;
// the keys still come from the terminal (or --keys).
TEST_F(MenuCommand, ItemsComeFromAFileOrStandardInput)
{
    // The list mixes what real files contain: CRLF line ends, whose carriage return must not
    // become part of a text, an empty line that makes no item, and a last line without a newline
    // that still does.
    std::string list = write("list.txt", "o:Open\r\n\r\ns:Save as\nq:Quit");
    Ran printed = run(menu({"n:New", "--items", list, "--print-config"}));
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.out, CONFIG_HEAD + "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 4\n"
                                         "menu1_A = \" New     \"\nkey1_A = \"n\"\nmenu1_B = \" Open    \"\nkey1_B = \"o\"\n"
                                         "menu1_C = \" Save as \"\nkey1_C = \"s\"\nmenu1_D = \" Quit    \"\nkey1_D = \"q\"\n");

    std::string plain = write("plain.txt", "o:Open\nnotes.txt\n");
    std::string control = write("control.txt", "a:Tab\there\n");
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {"a plain text without --auto-keys",
         {"--items", plain},
         "\"notes.txt\" (" + plain + " line 2) is not KEY:TEXT (such as o:Open; --auto-keys takes plain texts)"},
        {"a control character", {"--items", control}, "\"a:Tab\\there\" (" + control + " line 1): the text holds a control character"},
        {"--items - with --keys -",
         {"--items", "-", "--keys", "-"},
         "--items - and --keys - would both read standard input: give one of them a file"},
        {"a file that is not there", {"--items", dir_ + "/missing"}, dir_ + "/missing: No such file or directory"},
    };
    // The refusal of two readers of standard input names --keys itself, so run() adds nothing
    // there. The other cases get --keys - from run(), which does not clash since their items come
    // from a file.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Ran ran = run(menu(r.args, {"--screen", screen_}), "one\n");
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "lightbar: menu: " + r.err + "\n");
        EXPECT_FALSE(exists(screen_)) << "something was drawn";
    }

    // From standard input, the keys from a file.
    std::string keys = write("keys", "\x1b[B\r");
    // The arguments name --keys, so run() leaves standard input alone, and what it is given as
    // keys here are in fact the lines of the list.
    Ran piped = run(menu({"--items", "-", "--auto-keys", "--keys", keys}), "one\ntwo\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "two\n");
    EXPECT_EQ(piped.err, "");

    // From a pipe, the keys typed at the controlling terminal.
    ChildSetup setup;
    setup.terminal = true;
    setup.input = Stream::pipe;
    ChildProcess child({BINARY, "menu", "--items", "-", "--auto-keys"}, setup);
    child.send("alpha\nbeta\n");
    // The list ends only when the pipe does, so without this the menu would go on waiting for
    // items and nothing would be painted.
    child.close_input();
    // Waits until the last item is on the screen, so the keys below are typed at a menu that is
    // already up.
    ASSERT_TRUE(child.collect_until([&] { return child.screen().find(" beta ") != std::string::npos; }))
        << child.err();
    // "q" is no item's key, since two items get a and b, so it is ignored; Down and Enter then
    // choose the second.
    child.type("q\x1b[B\r");
    ChildResult typed = finish(child);
    EXPECT_TRUE(typed.exited);
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(typed.out, "beta\n");
    EXPECT_EQ(typed.err, "");
}

// --auto-keys: letters first, then the digits and other printable keys that
// move nothing, then bytes 128-255, which only the bar and Enter reach; keys
// given as KEY:TEXT before "--" are kept and skipped.
TEST_F(MenuCommand, AutoKeysGiveEveryItemAKey)
{
    // A column holds up to 23 items, so 100 make five columns of 20 and the fifth begins with item
    // 81.
    std::string hundred = write("hundred.txt", numbered_lines(100));  // five columns of 20
    // Left from column 1 goes round to column 5, item 81, and nine Downs lead to item 90, the
    // first whose key is a byte past 127.
    std::string to_item_90 = "\x1b[D";  // item 10 of column 5
    for (int i = 0; i < 9; ++i)
        to_item_90 += "\x1b[B";
    to_item_90 += "\r";
    // The 52 letters come first, so 0 is item 53. The digits that move the bar are passed over: 3
    // follows 1 directly as item 55, and 9 is item 58. From ! (59) the punctuation goes on in
    // ASCII order without the ignored semicolon, up to ~ at 89. Item 90 gets byte 128, which
    // chooses nothing when typed but is still printed by --print key. An empty `print` leaves the
    // option out.
    struct Case {
        const char* name;
        std::string keys, print, out;
    } cases[] = {
        {"a", "a", "", "i001\n"},         {"z", "z", "", "i026\n"},      {"A", "A", "", "i027\n"},
        {"Z", "Z", "", "i052\n"},         {"0", "0", "", "i053\n"},      {"1", "1", "", "i054\n"},
        {"3", "3", "", "i055\n"},         {"9", "9", "", "i058\n"},      {"!", "!", "", "i059\n"},
        {"/", "/", "", "i073\n"},         {":", ":", "", "i074\n"},      {"~", "~", "", "i089\n"},
        {"2 moves, then a", "2a", "", "i001\n"},
        {"byte 128 typed is no key", "\x80" "b", "", "i002\n"},
        {"the bar and Enter on item 90", to_item_90, "", "i090\n"},
        {"its key", to_item_90, "key", "\x80\n"},
        {"its number", to_item_90, "number", "5.10\n"},
        {"a typed key's key", "~", "key", "~\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = menu({"--items", hundred, "--auto-keys"});
        if (!c.print.empty())
            args.insert(args.end(), {"--print", c.print});
        Ran ran = run(args, c.keys);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, "");
    }

    // The key a belongs to "a:Apple" although that item stands second, so "one" gets b, and the
    // given key is set aside before any is assigned. After "--" the colon has no meaning:
    // "b:Literal" is a whole text, claims no key and gets d.
    Ran kept = run(menu({"--auto-keys", "--print-config", "one", "a:Apple", "two", "--", "b:Literal"}));
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(kept.out, CONFIG_HEAD + "menus = 1\n\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 4\n"
                                      "menu1_A = \" one       \"\nkey1_A = \"b\"\nmenu1_B = \" Apple     \"\nkey1_B = \"a\"\n"
                                      "menu1_C = \" two       \"\nkey1_C = \"c\"\nmenu1_D = \" b:Literal \"\nkey1_D = \"d\"\n");
}

// The options a --help text lists ("  --name ...") and those its usage line
// names ("[--next ITEM...]", "[-- ITEM...]").
std::set<std::string> help_options(const std::string& help)
{
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Takes the name up to the next blank, dropping the value's description; a line with no
        // further blank gives all that is left of it. Only lines that begin with two blanks and a
        // long option count, so one that starts with a short form is passed over.
        if (line.rfind("  --", 0) == 0)
            options.insert(line.substr(2, line.find(' ', 2) - 2));
        // The usage line adds what has no line of its own. A word such as "[--next" loses its
        // bracket, and "[--" becomes "--", so the bare separator is counted as an option too.
        if (line.rfind("Usage:", 0) == 0) {
            std::istringstream words(line);
            for (std::string word; words >> word;)
                if (word.rfind("[--", 0) == 0)
                    options.insert(word.substr(1));
        }
    }
    return options;
}

// The option names in `text`'s backticked words: "`--print key`" names --print.
std::set<std::string> named_options(const std::string& text)
{
    std::set<std::string> names;
    // The step of one moves past the backtick just found, so the search cannot find the same place
    // again.
    for (size_t at = 0; (at = text.find("`--", at)) != std::string::npos; ++at) {
        // The name ends at the first character that is neither a lower-case letter nor a hyphen,
        // be it a blank or the closing backtick. For "`--`" that is the closing backtick itself,
        // which leaves "--", the same form help_options() gives it.
        size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 3);
        names.insert(text.substr(at + 1, end - at - 1));
    }
    return names;
}

// The table in docs/usage.md of what users of whiptail, dialog, fzf and gum
// expect: a row for each of their habits; the `lightbar menu` column names
// only options that `menu --help` lists, and every option `menu` has that
// `run` lacks.
TEST(MenuDocs, TheTableOfOtherToolsHabitsHoldsToTheHelp)
{
    std::string usage = read_file(LIGHTBAR_SOURCE_DIR "/docs/usage.md");
    // The newlines on both sides make the heading match as a whole line. The table is then looked
    // for from there on, so a similar one earlier in the document is not taken.
    size_t heading = usage.find("\n### Coming from whiptail, dialog, fzf or gum\n");
    ASSERT_NE(heading, std::string::npos);
    size_t table = usage.find("\n| habit | whiptail, dialog | fzf, gum | `lightbar menu` |\n", heading);
    ASSERT_NE(table, std::string::npos);
    std::set<std::string> habits, named;
    // The match begins with the newline before the table, so one character is skipped to make the
    // heading row the first line read.
    std::istringstream lines(usage.substr(table + 1));
    std::string line;
    std::getline(lines, line);  // the heading row
    std::getline(lines, line);  // its rule
    // The first line that does not begin with a bar and a blank ends the table, so text after it
    // is not parsed.
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        std::vector<std::string> cells;
        std::istringstream row(line.substr(2));
        // The row's opening bar is already cut off and its closing one ends the last cell without
        // starting another, so a row of four columns gives four cells. A bar inside a cell would
        // make a fifth and fail the check below.
        for (std::string cell; std::getline(row, cell, '|');) {
            size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last + 1 - first));
        }
        ASSERT_EQ(cells.size(), 4u) << line;
        habits.insert(cells[0]);
        std::set<std::string> in_row = named_options(cells[3]);
        named.insert(in_row.begin(), in_row.end());
    }
    // A row may be added to the table without touching this list, but one that is renamed or
    // removed fails here, so the names must match the first column to the letter, backticks
    // included.
    for (const char* habit :
         {"result on stdout", "Esc", "stray keys", "letters", "Home/End/PgUp/PgDn", "tag returned", "numbered tags",
          "default item", "scrolling", "truncation", "items on stdin", "`--`", "newline", "filter", "checklist",
          "yes/no", "title", "inline", "small terminal", "timeout"})
        EXPECT_EQ(habits.count(habit), 1u) << "no row for " << habit;

    ChildProcess menu_help({BINARY, "menu", "--help"}, ChildProcess::Input::pipe);
    ChildResult menu_ran = finish(menu_help);
    ChildProcess run_help({BINARY, "run", "--help"}, ChildProcess::Input::pipe);
    ChildResult run_ran = finish(run_help);
    // A help text that was not printed would leave its set of options empty and turn the
    // comparisons below into misleading failures, so both statuses are checked first.
    ASSERT_EQ(menu_ran.status, 0);
    ASSERT_EQ(run_ran.status, 0);
    std::set<std::string> menu_options = help_options(menu_ran.out), run_options = help_options(run_ran.out);
    // The two loops check opposite directions: this one finds options the table names but the menu
    // lacks, the next one options of the menu that the table leaves out. Options shared with `run`
    // may be absent from the table.
    for (const std::string& name : named)
        EXPECT_EQ(menu_options.count(name), 1u) << name << " is not an option of lightbar menu";
    for (const std::string& name : menu_options) {
        if (!run_options.count(name)) {
            EXPECT_EQ(named.count(name), 1u) << name << " is missing from the table";
        }
    }
}

}  // namespace
}  // namespace lightbar::cli
