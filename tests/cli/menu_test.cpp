// `lightbar menu ITEM...`: a menu from the command line, laid out side by
// side, run as `lightbar run` runs a file, and written out by --print-config
// as the file that `run` reads for the same screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/keyed_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/child_process.h"

namespace lightbar::cli {
namespace {

using namespace lightbar::testing;

const std::string BINARY = LIGHTBAR_BINARY;

// The colour sequences of the default colours: bright white on blue for the
// bar, light grey on black for the rest; and what closing sends.
const std::string BAR = "\x1b[1;37m\x1b[44m";
const std::string PLAIN = "\x1b[0;37m\x1b[40m";
const std::string CLOSING = "\x1b[0;30m\x1b[40m";
// A scripted run whose keys end before the menu hands one back says so.
const std::string INPUT_ENDED = "lightbar: the input ended before a key was chosen\n";

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

struct Ran : ChildResult {
    std::string screen;
};

class MenuCommand : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        screen_ = dir_ + "/screen.out";
    }

    // lightbar ARGS on the C locale, with `keys` on a pipe as standard
    // input (for `menu`, through --keys -); standard output to the file
    // `out` when one is named.
    Ran run(const std::vector<std::string>& args, const std::string& keys = "", const std::string& out = "")
    {
        std::remove(screen_.c_str());
        std::vector<std::string> all = {"/usr/bin/env", "LC_ALL=C", BINARY};
        if (!out.empty())
            all = {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", out, "/usr/bin/env", "LC_ALL=C", BINARY};
        all.insert(all.end(), args.begin(), args.end());
        if (args.front() == "menu")
            all.insert(all.end(), {"--keys", "-"});
        ChildProcess child(all, ChildProcess::Input::pipe);
        child.send(keys);
        child.close_input();
        Ran ran;
        static_cast<ChildResult&>(ran) = finish(child);
        ran.screen = read_file(screen_);
        return ran;
    }

    std::vector<std::string> menu(std::vector<std::string> items, const std::vector<std::string>& extra = {})
    {
        items.insert(items.begin(), "menu");
        items.insert(items.end(), extra.begin(), extra.end());
        return items;
    }

    std::string screen_;
};

TEST_F(MenuCommand, PrintsTheConfigurationOfItsLayout)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string config;
    };
    const std::string head = "; Written by lightbar menu --print-config.\n";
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
        Ran ran = run(menu(c.args, {"--print-config"}));
        ASSERT_TRUE(ran.exited);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.config);
        EXPECT_EQ(ran.err, "");
    }
}

TEST_F(MenuCommand, PaintsAndHandsBackAsARunDoes)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string out;
        std::string screen;
        std::string err = "";
    };
    const std::string two_menus = "\x1b[2;3H" + BAR + " Alpha \x1b[3;3H" + PLAIN + " Be    \x1b[2;10H" + PLAIN + " Zed ";
    const Case cases[] = {
        {"Enter on the first item", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "\r", 0, "a", two_menus + CLOSING},
        {"Tab to the next menu, then Enter",
         {"a:Alpha", "b:Be", "--next", "z:Zed"},
         "\t\r",
         0,
         "z",
         two_menus + "\x1b[2;3H" + PLAIN + " Alpha \x1b[2;10H" + BAR + " Zed \x1b[40m" + CLOSING},
        {"a hotkey typed", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "b", 0, "b", two_menus + CLOSING},
        {"Escape", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "\x1b", 130, "\x1b", two_menus + CLOSING},
        {"a key no item has", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "q", 5, "q", two_menus + CLOSING},
        {"Ctrl+S", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "\x13", 5, "\r\r", two_menus},
        {"the input ends first", {"a:Alpha", "b:Be", "--next", "z:Zed"}, "", 3, "", two_menus, INPUT_ENDED},
        {"--at and --colours",
         {"x:Exit", "y:Yes", "--at", "10,5", "--colours", "14,4,3,0"},
         "\r",
         0,
         "x",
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
    std::vector<std::string> twenty_four, ten_menus;
    for (int j = 0; j < 24; ++j)
        twenty_four.push_back(std::string(1, static_cast<char>('A' + j)) + ":Item");
    for (int m = 0; m < 10; ++m) {
        if (m > 0)
            ten_menus.push_back("--next");
        ten_menus.push_back(std::string(1, static_cast<char>('a' + m)) + ":M");
    }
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
    const Case cases[] = {
        {"no item", {}, "no ITEM given (KEY:TEXT, such as o:Open)"},
        {"no colon", {"open"}, "\"open\" is not KEY:TEXT (such as o:Open)"},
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
         "\"l:" + std::string(34, 'x') + "\": the text is 34 characters long, more than 33"},
        {"24 items", twenty_four, "menu 1 has 24 items, more than 23"},
        {"10 menus", ten_menus, "10 menus, more than 9"},
        {"--next first", {"--next", "o:Open"}, "menu 1 has no items (--next must stand between items)"},
        {"--next last", {"o:Open", "--next"}, "menu 2 has no items (--next must stand between items)"},
        {"an unknown option", {"o:Open", "--bogus"}, "unknown option --bogus"},
        {"--at off the screen", {"o:Open", "--at", "81,1"}, "--at \"81,1\" is not COL,ROW (column 1-80, row 1-25)"},
        {"--at not two numbers", {"o:Open", "--at", "3"}, "--at \"3\" is not COL,ROW (column 1-80, row 1-25)"},
        {"--colours out of range", {"o:Open", "--colours", "15,8,7,0"},
         "--colours \"15,8,7,0\" is not FT,BT,FU,BU (text colours 0-15, backgrounds 0-7)"},
        {"--colours: text on its own background", {"o:Open", "--colours", "1,1,7,0"},
         "--colours \"1,1,7,0\": a text colour equals its background, so that text cannot be seen"},
        {"--colours: a bar like the rest", {"o:Open", "--colours", "7,0,7,0"},
         "--colours \"7,0,7,0\": the bar has the colours of the other items, so it cannot be seen"},
        {"past column 80", wide, "the menus reach column 98 from column 3, row 2, past column 80"},
        {"past row 25", {"o:Open", "p:Print", "--at", "3,25"},
         "the menus reach row 26 from column 3, row 25, past row 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* mode : {"--print-config", "--screen"}) {
            std::vector<std::string> extra = {mode};
            if (std::string(mode) == "--screen")
                extra.push_back(screen_);
            Ran ran = run(menu(c.args, extra), "\r");
            ASSERT_TRUE(ran.exited);
            EXPECT_EQ(ran.status, 2);
            EXPECT_EQ(ran.err, "lightbar: menu: " + c.message + "\n");
            EXPECT_EQ(ran.out, "");
            EXPECT_FALSE(exists(screen_)) << "something was drawn";
        }
    }
}

// A configuration that cannot be written is a failure with a message, not
// a success.
TEST_F(MenuCommand, APrintedConfigurationThatCannotBeWrittenIsStatus1)
{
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
    const std::vector<std::vector<std::string>> menus = {
        {"o:Open", "s:Save as", "q:Quit", "--next", "u:Undo", "r:Redo", "--next", "k:Keys"},
        {"\":Quote \"it\"", "\\:Back\\slash", "::Colon", "e:Caf\xc3\xa9", "--at", "40,10", "--colours", "0,7,15,1"},
        {"a:" + std::string(33, 'a'), "--next", "b:" + std::string(33, 'b'), "--at", "1,25"},
    };
    const std::string keys[] = {"\r", "\t\t2\r", "\x1b[D\x1b[A\r", "\x1b", "\x03", "z", "\x13", "2", ""};
    for (size_t i = 0; i < menus.size(); ++i) {
        SCOPED_TRACE("menu " + std::to_string(i + 1));
        Ran printed = run(menu(menus[i], {"--print-config"}));
        ASSERT_EQ(printed.status, 0) << printed.err;
        std::string config = write("printed.cfg", printed.out);

        Ran checked = run({"check", "--strict", config});
        const std::string past_24 = " is below row 24: a terminal of 80x24, the size most have, does not show it\n";
        std::string findings = i < 2 ? "0 errors, 0 warnings\n"
                                     : config + ":11: warning: menu1_A (row 25, columns 1 to 35)" + past_24 + config +
                                           ":17: warning: menu2_A (row 25, columns 36 to 70)" + past_24 +
                                           "0 errors, 2 warnings\n";
        EXPECT_EQ(checked.status, i < 2 ? 0 : 1);
        EXPECT_EQ(checked.out, findings);
        EXPECT_EQ(checked.err, "");

        for (const std::string& k : keys) {
            SCOPED_TRACE(k);
            Ran from_items = run(menu(menus[i], {"--screen", screen_}), k);
            Ran from_file = run({"run", config, "--screen", screen_}, k);
            ASSERT_TRUE(from_items.exited && from_file.exited);
            EXPECT_EQ(from_items.status, from_file.status);
            EXPECT_EQ(from_items.out, from_file.out);
            EXPECT_EQ(from_items.err, from_file.err);
            EXPECT_EQ(from_items.screen, from_file.screen);
            EXPECT_FALSE(from_items.screen.empty());
        }
    }
}

// --print text and --print number answer with the item chosen, however it
// was chosen, and with nothing when no item was; the status tells which.
// The text is the item's as given, without the key --show-keys draws before
// it; with either engine, and for a file that `run` reads.
TEST_F(MenuCommand, PrintsTheChosenItemsTextOrNumber)
{
    const std::vector<std::string> items = {"a:Alpha", "b:Beta two", "--next", "z:Caf\xc3\xa9 \xe2\x9c\x93"};
    struct Case {
        const char* name;
        std::string keys;
        int status;
        std::string text, number, key;
    } cases[] = {
        {"Enter on the first item", "\r", 0, "Alpha", "1.1", "a"},
        {"Down and Enter", "\x1b[B\r", 0, "Beta two", "1.2", "b"},
        {"Tab to the next menu and Enter", "\t\r", 0, "Caf\xc3\xa9 \xe2\x9c\x93", "2.1", "z"},
        {"a hotkey typed", "z", 0, "Caf\xc3\xa9 \xe2\x9c\x93", "2.1", "z"},
        {"Escape", "\x1b", 130, "", "", "\x1b"},
        {"Ctrl+C", "\x03", 130, "", "", "\x03"},
        {"a key no item has", "q", 5, "", "", "q"},
        {"Ctrl+S", "\x13", 5, "", "", "\r\r"},
        {"the input ends first", "", 3, "", "", ""},
    };
    std::vector<std::vector<std::string>> engines = {{}};
#ifdef LIGHTBAR_IMAGE
    engines.push_back({"--image", LIGHTBAR_IMAGE});
#endif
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
                    EXPECT_EQ(ran.status, c.status);
                    std::string p = print;
                    EXPECT_EQ(ran.out, p == "text" ? c.text : p == "number" ? c.number : c.key);
                    EXPECT_EQ(ran.err, c.status == 3 ? INPUT_ENDED : "");
                }
            }
        }
    }
}

// The statuses of `run`, in every mode and with every engine.
TEST_F(MenuCommand, ExitsAsARunDoesInEveryMode)
{
    const std::vector<std::string> items = {"a:Alpha", "b:Beta", "--next", "z:Zulu"};
    struct Case {
        std::string keys;
        int status;
        std::string out;
    } cases[] = {
        {"\r", 0, "a"}, {"z", 0, "z"}, {"\x1b", 130, "\x1b"}, {"\x03", 130, "\x03"}, {"q", 5, "q"}, {"\x13", 5, "\r\r"},
    };
    std::vector<std::vector<std::string>> engines = {{}};
#ifdef LIGHTBAR_IMAGE
    engines.push_back({"--image", LIGHTBAR_IMAGE});
#endif
    for (const auto& engine : engines) {
        for (ChildProcess::Input input : {ChildProcess::Input::pipe, ChildProcess::Input::terminal}) {
            for (const Case& c : cases) {
                bool terminal = input == ChildProcess::Input::terminal;
                SCOPED_TRACE((terminal ? "terminal, keys " : "pipe, keys ") + c.keys + (engine.empty() ? "" : " (--image)"));
                std::vector<std::string> args = {BINARY, "menu"};
                args.insert(args.end(), items.begin(), items.end());
                args.insert(args.end(), engine.begin(), engine.end());
                if (!terminal)
                    args.insert(args.end(), {"--keys", "-"});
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

}  // namespace
}  // namespace lightbar::cli
