// `lightbar check` on a table of good and bad configurations: the findings
// it prints, compiler-style, and its exit status with and without --strict.
#include <gtest/gtest.h>

#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

const std::string COLOURS = "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n";

// One menu of two items at column 3, rows 2 and 3, after the colours.
std::string menu(const std::string& extra_items = "")
{
    return "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\n"
           "menu1_A = First\nkey1_A = f\nmenu1_B = Second\nkey1_B = s\n" + extra_items;
}

struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> expected;  // lines, each after "FILE"
    int status;
    int strict_status;
};

TEST(Check, ReportsEachFindingAtItsLine)
{
    const Case cases[] = {
        {"a clean menu", COLOURS + menu(), {}, 0, 0},
        {"a misspelt name, and the key it leaves missing",
         "foretg = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n" + menu(),
         {":1: warning: unknown name foretg: no key of that name is read (did you mean foretag?)",
          ": warning: foretag is missing: the plug-in reads 0 (black)"},
         0, 1},
        {"colours outside their tables",
         "foretag = 16\nbacktag = 9\nforeuntag = 7\nbackuntag = 8\n" + menu(),
         {":1: warning: foretag 16 is outside the foreground colours 0-15: no colour sequence is sent, so the "
          "selected item keeps the colours of whatever was drawn before it",
          ":2: warning: backtag 9 is outside the background colours 0-7: no background sequence is sent, so the "
          "selected item keeps the background of whatever was drawn before it",
          ":4: warning: backuntag 8 is outside the background colours 0-7: no background sequence is sent, so "
          "every other item shows on the terminal's default background (the foreground sequence resets it)"},
         0, 1},
        {"a column that wraps in 8 bits lands off the screen",
         COLOURS + "menus = 1\nmenux1 = 200\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = First\nkey1_A = f\n",
         {":6: warning: menux1 200 does not fit in 8 bits (-128 to 127): menu 1 is drawn at column -56",
          ":9: error: menu1_A (row 2, columns -56 to -52) is off the 80x25 screen: column -56 is left of column 1"},
         1, 1},
        {"a number that is not a number, and a value cut to 5 characters",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = two\nmenu1items = 000001\nmenu1_A = First\nkey1_A = f\n",
         {":7: error: menuy1 = \"two\" is not a number: the plug-in reads it as 0",
          ":8: error: menu1items = \"000001\" is longer than 5 characters: the plug-in reads only \"00000\" and "
          "gets 0",
          ":8: warning: menu 1 has no items",
          ":9: warning: menu1_A is not read: menu 1 has 0 items",
          ":10: warning: key1_A is not read: menu 1 has 0 items"},
         1, 1},
        {"a line the reader ignores loses a value",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items 1\nmenu1_A = First\nkey1_A = f\n",
         {":8: error: line ignored: no '=' in it; the value of menu1items is lost",
          ":9: warning: menu1_A is not read: menu 1 has 0 items",
          ":10: warning: key1_A is not read: menu 1 has 0 items",
          ": warning: menu1items is missing: the plug-in reads 0: menu 1 has no items"},
         1, 1},
        {"a line that loses nothing, a name given twice",
         COLOURS + menu() + "just some words\nmenux1 = 40\n",
         {":13: warning: line ignored: no '=' in it",
          ":14: warning: menux1 is given again: the value on line 6 counts and this one is ignored"},
         0, 1},
        {"counts above their bounds",
         COLOURS + "menus = 12\n" + menu().substr(10),
         {":5: warning: menus 12 is more than 9: only menus 1 to 9 are read",
          ": warning: menux2 is missing: the plug-in reads 0: menu 2 is drawn at column 0"},
         0, 1},
        {"an item count that wraps in 8 bits",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 300\n",
         {":8: warning: menu1items 300 does not fit in 8 bits (-128 to 127): the plug-in takes 44",
          ":8: warning: menu 1 has 44 items, more than 23: only items A to W are read"},
         0, 1},
        {"a negative count",
         COLOURS + "menus = -1\n",
         {":5: warning: menus -1 is negative: no menu is read or drawn"},
         0, 1},
        {"items past menus and past the count",
         COLOURS + menu("menu1_C = Third\nmenux2 = 30\n"),
         {":13: warning: menu1_C is not read: menu 1 has 2 items",
          ":14: warning: menux2 is not read: there is only 1 menu"},
         0, 1},
        {"a long text, a shared hotkey, move keys and the semicolon",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 4\n"
                   "menu1_A = A text of forty characters, five too many\nkey1_A = x\n"
                   "menu1_B = Two\nkey1_B = x\n"
                   "menu1_C = Three\nkey1_C = 8\n"
                   "menu1_D = Four\nkey1_D = ;\n",
         {":9: warning: menu1_A is 41 characters long: only the first 35 are shown, \"A text of forty "
          "characters, five to\"",
          ":12: warning: key1_B: hotkey 'x' is also the hotkey of key1_A (line 10): both items hand back the "
          "same key",
          ":14: warning: key1_C: hotkey '8' is also a move key: typing it moves the bar, so only Enter on the "
          "item hands it back",
          ":16: warning: key1_D: hotkey ';' is a key the menu ignores: typing it does nothing, so only Enter on "
          "the item hands it back"},
         0, 1},
        {"an item with no hotkey, Ctrl+S as a hotkey",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = One\n"
                   "menu1_B = Two\nkey1_B = \"\\x13\"\n",
         {":11: warning: key1_B: hotkey Ctrl+S (code 19): typing Ctrl+S hands back two Enters instead, so only "
          "Enter on the item hands it back",
          ": warning: key1_A is missing: the item has no hotkey, so Enter on it does nothing"},
         0, 1},
        {"items off the screen and overlapping",
         COLOURS + "menus = 2\nmenux1 = 70\nmenuy1 = 23\nmenu1items = 4\n"
                   "menu1_A = Twelve chars\nkey1_A = a\nmenu1_B = Below\nkey1_B = b\n"
                   "menu1_C = Fine\nkey1_C = c\nmenu1_D = Gone\nkey1_D = d\n"
                   "menux2 = 60\nmenuy2 = 24\nmenu2items = 1\nmenu2_A = Overlapping\nkey2_A = e\n",
         {":9: error: menu1_A (row 23, columns 70 to 81) is off the 80x25 screen: it runs past column 80",
          ":15: error: menu1_D (row 26, columns 70 to 73) is off the 80x25 screen: row 26 is below row 25",
          ":20: error: menu2_A (row 24, columns 60 to 70) overlaps menu1_B (row 24, columns 70 to 74) and is "
          "drawn over it"},
         1, 1},
        {"colours that hide the bar",
         "foretag = 7\nbacktag = 0\nforeuntag = 7\nbackuntag = 0\n" + menu(),
         {":1: warning: the selected item has the colours of every other item (foretag = foreuntag, backtag = "
          "backuntag): the bar cannot be seen"},
         0, 1},
        {"names that name no menu or item, an unterminated quote",
         COLOURS + menu("menu0_A = Zero\nmenu1_X = Past W\nmenu1_B = \"Second\n"),
         {":13: warning: menu0_A is not read: menus are numbered 1 to 9",
          ":14: warning: menu1_X is not read: items are lettered A to W",
          ":15: warning: unterminated quoted value",
          ":15: warning: menu1_B is given again: the value on line 11 counts and this one is ignored"},
         0, 1},
        {"a number past 16 bits, a long hotkey, an empty text",
         "foretag = 99999\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n"
         "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = \"\"\nkey1_A = fx\n"
         "menu1_B = Second\nkey1_B = s\n",
         {":1: warning: foretag = \"99999\" does not fit in 16 bits: the plug-in reads -31073",
          ":1: warning: foretag -31073 is outside the foreground colours 0-15",
          ":9: warning: menu1_A is empty: the item shows nothing",
          ":10: warning: key1_A = \"fx\": only its first character, 'f', is the hotkey"},
         0, 1},
        {"text in the colour of its background",
         "foretag = 15\nbacktag = 1\nforeuntag = 1\nbackuntag = 1\n" + menu(),
         {":3: warning: foreuntag and backuntag are both 1 (blue): the text of every other item cannot be seen"},
         0, 1},
        {"a file past the reader's bounds loses the rest",
         COLOURS + [] {
             // 300 values of 4000 bytes: more than the reader holds (1 MiB).
             std::string filler;
             for (int i = 0; i < 300; ++i)
                 filler += "filler" + std::to_string(i) + " = " + std::string(4000, 'x') + "\n";
             return filler;
         }() + menu(),
         {":266: error: file too large: this line and the rest of the file are ignored",
          ": error: menus is missing: the plug-in reads 0 and draws no menu"},
         1, 1},
        {"a missing menus key draws nothing",
         COLOURS,
         {": error: menus is missing: the plug-in reads 0 and draws no menu"},
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.config);
        CommandResult result = run_command({BINARY, "check", file.path()});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        for (const std::string& line : c.expected) {
            EXPECT_NE(result.out.find(file.path() + line), std::string::npos)
                << "expected: " << line << "\nprinted:\n" << result.out;
        }
        // The summary counts exactly what was printed.
        size_t errors = 0, warnings = 0;
        for (size_t at = 0; (at = result.out.find(": error: ", at)) != std::string::npos; ++at)
            ++errors;
        for (size_t at = 0; (at = result.out.find(": warning: ", at)) != std::string::npos; ++at)
            ++warnings;
        std::string summary = std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                              std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n");
        EXPECT_TRUE(result.out.size() >= summary.size() &&
                    result.out.compare(result.out.size() - summary.size(), summary.size(), summary) == 0)
            << result.out;
        if (c.expected.empty()) {
            EXPECT_EQ(result.out, "0 errors, 0 warnings\n");
        }

        CommandResult strict = run_command({BINARY, "check", file.path(), "--strict"});
        EXPECT_EQ(strict.status, c.strict_status) << strict.out;
        EXPECT_EQ(strict.out, result.out);
    }
}

TEST(Check, AFileThatCannotBeReadExitsWith2)
{
    CommandResult missing = run_command({BINARY, "check", "/nonexistent/menu.cfg"});
    EXPECT_TRUE(missing.exited);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "lightbar: /nonexistent/menu.cfg: No such file or directory\n");

    CommandResult directory = run_command({BINARY, "check", "/tmp"});
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.err.find("lightbar: /tmp: "), std::string::npos);

    CommandResult usage = run_command({BINARY, "check"});
    EXPECT_EQ(usage.status, 2);
}

TEST(Check, TheExampleMenuIsClean)
{
    CommandResult result = run_command({BINARY, "check", LIGHTBAR_SOURCE_DIR "/examples/menu.cfg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace lightbar::testing
