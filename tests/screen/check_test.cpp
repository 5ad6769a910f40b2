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

// Rows are written as positional initialisers, so the order of the fields matters: swapping the
// two statuses would still compile and quietly change what is tested.
struct Case {
    // Goes into the trace of a failed check, which is how a failure inside the loop is matched to
    // its row.
    const char* what;
    std::string config;
    // A finding about one line starts with ":N: ", one about the file as a whole with ": ". The
    // order counts: findings without a line come after those with one, except when menus is
    // missing while menu keys are there, where the one cause comes first. An empty list means that
    // only the summary is printed.
    std::vector<std::string> expected;  // lines, each after "FILE"
    // Written without a line end, which the loop adds. The wording follows the count: "1 error"
    // but "0 errors" and "2 errors".
    std::string summary;                // the last line
    // Without --strict, 1 when the summary counts an error and 0 when it counts only warnings or
    // nothing.
    int status;
    // With --strict a warning is enough for 1, so only the row without findings has 0 here. A new
    // row with just warnings needs the pair 0, 1.
    int strict_status;
};

// One table serves all kinds of finding because the whole report is compared: a row also proves
// that its configuration sets off nothing else. A new check in the program can therefore break
// rows written for another purpose.
TEST(Check, ReportsEachFindingAtItsLine)
{
    // Numbers that wrap can be worked out by hand. In 8 bits 200 becomes 200 - 256 = -56, and the
    // five letters of "First" then cover columns -56 to -52. 300 becomes 300 - 256 = 44, which is
    // still above 23, so that row expects a second warning on the same line. In 16 bits 99999
    // becomes 99999 - 2 * 65536 = -31073. A value of more than 5 characters is cut before it is
    // converted: "000001" becomes "00000", which gives 0 items and makes the item keys after it
    // unread.
    const Case cases[] = {
        {"a clean menu", COLOURS + menu(), {}, "0 errors, 0 warnings", 0, 0},
        {"a misspelt name, and the key it leaves missing",
         "foretg = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n" + menu(),
         {":1: warning: unknown name foretg: no key of that name is read (did you mean foretag?)",
          ": warning: foretag is missing: the plug-in reads 0 (black)"},
         "0 errors, 2 warnings", 0, 1},
        {"colours outside their tables",
         "foretag = 16\nbacktag = 9\nforeuntag = 7\nbackuntag = 8\n" + menu(),
         {":1: warning: foretag 16 is outside the foreground colours 0-15: no colour sequence is sent, so the "
          "selected item keeps the colours of whatever was drawn before it",
          ":2: warning: backtag 9 is outside the background colours 0-7: no background sequence is sent, so the "
          "selected item keeps the background of whatever was drawn before it",
          ":4: warning: backuntag 8 is outside the background colours 0-7: no background sequence is sent, so "
          "every other item shows on the terminal's default background (the foreground sequence resets it)"},
         "0 errors, 3 warnings", 0, 1},
        {"a column that wraps in 8 bits lands off the screen",
         COLOURS + "menus = 1\nmenux1 = 200\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = First\nkey1_A = f\n",
         {":6: warning: menux1 200 does not fit in 8 bits (-128 to 127): menu 1 is drawn at column -56",
          ":9: error: menu1_A (row 2, columns -56 to -52) is off the 80x25 screen: column -56 is left of column 1"},
         "1 error, 1 warning", 1, 1},
        {"a number that is not a number, and a value cut to 5 characters",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = two\nmenu1items = 000001\nmenu1_A = First\nkey1_A = f\n",
         {":7: error: menuy1 = \"two\" is not a number: the plug-in reads it as 0",
          ":8: error: menu1items = \"000001\" is longer than 5 characters: the plug-in reads only \"00000\" and "
          "gets 0",
          ":8: warning: menu 1 has no items",
          ":9: warning: menu1_A is not read: menu 1 has 0 items",
          ":10: warning: key1_A is not read: menu 1 has 0 items"},
         "2 errors, 3 warnings", 1, 1},
        {"a line the reader ignores loses a value",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items 1\nmenu1_A = First\nkey1_A = f\n",
         {":8: error: line ignored: no '=' in it; the value of menu1items is lost",
          ":9: warning: menu1_A is not read: menu 1 has 0 items",
          ":10: warning: key1_A is not read: menu 1 has 0 items",
          ": warning: menu1items is missing: the plug-in reads 0: menu 1 has no items"},
         "1 error, 3 warnings", 1, 1},
        {"a line that loses nothing, a name given twice",
         COLOURS + menu() + "just some words\nmenux1 = 40\n",
         {":13: warning: line ignored: no '=' in it",
          ":14: warning: menux1 is given again: the value on line 6 counts and this one is ignored"},
         "0 errors, 2 warnings", 0, 1},
        {"counts above their bounds",
         COLOURS + "menus = 12\n" + menu().substr(10),
         {":5: warning: menus 12 is more than 9: only menus 1 to 9 are read",
          ": warning: menus 2 to 9 are missing (menux2, menuy2, menu2items to menux9, menuy9, menu9items): they "
          "have no items"},
         "0 errors, 2 warnings", 0, 1},
        {"an item count that wraps in 8 bits",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 300\n",
         {":8: warning: menu1items 300 does not fit in 8 bits (-128 to 127): the plug-in takes 44",
          ":8: warning: menu 1 has 44 items, more than 23: only items A to W are read",
          ": warning: menu1_A to menu1_W and key1_A to key1_W are missing: the items have no text and no hotkey, "
          "and show nothing"},
         "0 errors, 3 warnings", 0, 1},
        {"a negative count",
         COLOURS + "menus = -1\n",
         {":5: warning: menus -1 is negative: no menu is read or drawn"},
         "0 errors, 1 warning", 0, 1},
        {"items past menus and past the count",
         COLOURS + menu("menu1_C = Third\nmenux2 = 30\n"),
         {":13: warning: menu1_C is not read: menu 1 has 2 items",
          ":14: warning: menux2 is not read: there is only 1 menu"},
         "0 errors, 2 warnings", 0, 1},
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
         "0 errors, 4 warnings", 0, 1},
        {"an item with no hotkey, Ctrl+S as a hotkey",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = One\n"
                   "menu1_B = Two\nkey1_B = \"\\x13\"\n",
         {":11: warning: key1_B: hotkey Ctrl+S (code 19): typing Ctrl+S hands back two Enters instead, so only "
          "Enter on the item hands it back",
          ": warning: key1_A is missing: the item has no hotkey, so Enter on it does nothing"},
         "0 errors, 2 warnings", 0, 1},
        {"items off the screen and overlapping",
         COLOURS + "menus = 2\nmenux1 = 70\nmenuy1 = 23\nmenu1items = 4\n"
                   "menu1_A = Twelve chars\nkey1_A = a\nmenu1_B = Below\nkey1_B = b\n"
                   "menu1_C = Fine\nkey1_C = c\nmenu1_D = Gone\nkey1_D = d\n"
                   "menux2 = 60\nmenuy2 = 24\nmenu2items = 1\nmenu2_A = Overlapping\nkey2_A = e\n",
         {":9: error: menu1_A (row 23, columns 70 to 81) is off the 80x25 screen: it runs past column 80",
          ":13: warning: menu1_C (row 25, columns 70 to 73) is below row 24: a terminal of 80x24, the size most "
          "have, does not show it",
          ":15: error: menu1_D (row 26, columns 70 to 73) is off the 80x25 screen: row 26 is below row 25",
          ":20: error: menu2_A (row 24, columns 60 to 70) overlaps menu1_B (row 24, columns 70 to 74) and is "
          "drawn over it"},
         "3 errors, 1 warning", 1, 1},
        {"colours that hide the bar",
         "foretag = 7\nbacktag = 0\nforeuntag = 7\nbackuntag = 0\n" + menu(),
         {":1: warning: the selected item has the colours of every other item (foretag = foreuntag, backtag = "
          "backuntag): the bar cannot be seen"},
         "0 errors, 1 warning", 0, 1},
        {"names that name no menu or item, an unterminated quote",
         COLOURS + menu("menu0_A = Zero\nmenu1_X = Past W\nmenu1_B = \"Second\n"),
         {":13: warning: menu0_A is not read: menus are numbered 1 to 9",
          ":14: warning: menu1_X is not read: items are lettered A to W",
          ":15: warning: unterminated quoted value",
          ":15: warning: menu1_B is given again: the value on line 11 counts and this one is ignored"},
         "0 errors, 4 warnings", 0, 1},
        {"a number past 16 bits, a long hotkey, an empty text",
         "foretag = 99999\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n"
         "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\nmenu1_A = \"\"\nkey1_A = fx\n"
         "menu1_B = Second\nkey1_B = s\n",
         {":1: warning: foretag = \"99999\" does not fit in 16 bits: the plug-in reads -31073",
          ":1: warning: foretag -31073 is outside the foreground colours 0-15: no colour sequence is sent, so the "
          "selected item keeps the colours of whatever was drawn before it",
          ":9: warning: menu1_A is empty: the item shows nothing",
          ":10: warning: key1_A = \"fx\": only its first character, 'f', is the hotkey"},
         "0 errors, 4 warnings", 0, 1},
        {"text in the colour of its background",
         "foretag = 15\nbacktag = 1\nforeuntag = 1\nbackuntag = 1\n" + menu(),
         {":3: warning: foreuntag and backuntag are both 1 (blue): the text of every other item cannot be seen"},
         "0 errors, 1 warning", 0, 1},
        {"a file past the reader's bounds loses the rest",
         // A line of more than 1 MiB without a line end.
         COLOURS + std::string((1 << 20) + 1, 'x') + "\n" + menu(),
         {":5: error: file too large: this line and the rest of the file are ignored",
          ": error: menus is missing: the plug-in reads 0 and draws no menu"},
         "2 errors, 0 warnings", 1, 1},
        {"a run of missing items is one finding",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 30\n"
                   "menu1_A = First\nkey1_A = f\nmenu1_B = Second\nkey1_B = s\n",
         {":8: warning: menu 1 has 30 items, more than 23: only items A to W are read",
          ": warning: menu1_C to menu1_W and key1_C to key1_W are missing: the items have no text and no hotkey, "
          "and show nothing"},
         "0 errors, 2 warnings", 0, 1},
        {"runs of missing hotkeys and texts, and one missing item",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 6\n"
                   "menu1_A = First\nkey1_A = f\nmenu1_B = Second\nmenu1_C = Third\nmenu1_D = Fourth\n"
                   "key1_E = e\nkey1_F = x\n",
         {": warning: key1_B to key1_D are missing: the items have no hotkey, so Enter on them does nothing",
          ": warning: menu1_E to menu1_F are missing: the items have no text and show nothing"},
         "0 errors, 2 warnings", 0, 1},
        {"menus with none of their keys",
         COLOURS + "menus = 4\n" + menu().substr(10) + "menux3 = 40\nmenuy3 = 2\nmenu3items = 1\n"
                   "menu3_A = Third\nkey3_A = t\n",
         {": warning: menux2, menuy2 and menu2items are missing: menu 2 has no items",
          ": warning: menux4, menuy4 and menu4items are missing: menu 4 has no items"},
         "0 errors, 2 warnings", 0, 1},
        {"a menu one column too far left is one finding",
         COLOURS + "menus = 1\nmenux1 = 0\nmenuy1 = 2\nmenu1items = 3\n"
                   "menu1_A = First\nkey1_A = f\nmenu1_B = Second\nkey1_B = s\nmenu1_C = Third\nkey1_C = t\n",
         {":9: error: menu1_A to menu1_C (rows 2 to 4, from column 0) are off the 80x25 screen: column 0 is left of "
          "column 1"},
         "1 error, 0 warnings", 1, 1},
        {"items below the screen, and items too long for it",
         COLOURS + "menus = 1\nmenux1 = 70\nmenuy1 = 23\nmenu1items = 5\n"
                   "menu1_A = Fits\nkey1_A = a\nmenu1_B = Runs past the edge\nkey1_B = b\n"
                   "menu1_C = Fits too\nkey1_C = c\nmenu1_D = Below\nkey1_D = d\nmenu1_E = Further below\nkey1_E = e\n",
         {":11: error: menu1_B (row 24, columns 70 to 87) is off the 80x25 screen: it runs past column 80",
          ":13: warning: menu1_C (row 25, columns 70 to 77) is below row 24: a terminal of 80x24, the size most "
          "have, does not show it",
          ":15: error: menu1_D to menu1_E (rows 26 to 27, from column 70) are off the 80x25 screen: they are below "
          "row 25"},
         "2 errors, 1 warning", 1, 1},
        {"the items of one menu drawn over another's",
         COLOURS + "menus = 2\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 3\n"
                   "menu1_A = Open the file\nkey1_A = o\nmenu1_B = Save\nkey1_B = s\nmenu1_C = Quit everything\n"
                   "key1_C = q\nmenux2 = 8\nmenuy2 = 2\nmenu2items = 3\n"
                   "menu2_A = Undo\nkey2_A = u\nmenu2_B = Redo\nkey2_B = r\nmenu2_C = Cut\nkey2_C = c\n",
         {":18: error: menu2_A, menu2_C (rows 2, 4, from column 8) overlap menu1_A, menu1_C (rows 2, 4, from "
          "column 3) and are drawn over them"},
         "1 error, 0 warnings", 1, 1},
        {"what looks like an end-of-line comment is part of the value",
         "foretag = 15        ; bright white\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\n"
         "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 4\n"
         "menu1_A = Open   ; the file\nkey1_A = o\nmenu1_B = Save  # it\nkey1_B = s\n"
         "menu1_C = \"Quoted ; kept\"\nkey1_C = c\nmenu1_D = No;blank#before\nkey1_D = d\n",
         {":1: error: foretag = \"15        ; bright white\" is not a number: the plug-in reads only \"15   \" "
          "and gets 15",
          ":1: warning: foretag = \"15        ; bright white\": \"; bright white\" looks like an end-of-line "
          "comment: quote the value or move the comment",
          ":9: warning: menu1_A = \"Open   ; the file\": \"; the file\" looks like an end-of-line comment: quote "
          "the value or move the comment",
          ":11: warning: menu1_B = \"Save  # it\": \"# it\" looks like an end-of-line comment: quote the "
          "value or move the comment"},
         "1 error, 3 warnings", 1, 1},
        {"a hotkey that is a cancel key",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 2\n"
                   "menu1_A = Back\nkey1_A = \"\\e\"\nmenu1_B = Stop\nkey1_B = \"\\x03\"\n",
         {":10: warning: key1_A: hotkey Esc is a key that cancels a run: typing it chooses this item (status 0) "
          "instead of cancelling (status 130)",
          ":12: warning: key1_B: hotkey Ctrl+C (code 3) is a key that cancels a run: typing it chooses this item "
          "(status 0) instead of cancelling (status 130)"},
         "0 errors, 2 warnings", 0, 1},
        {"a menu on row 25, which most terminals lack",
         COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 21\nmenu1items = 5\n"
                   "menu1_A = One\nkey1_A = a\nmenu1_B = Two\nkey1_B = b\nmenu1_C = Three\nkey1_C = c\n"
                   "menu1_D = Four\nkey1_D = d\nmenu1_E = Five\nkey1_E = e\n",
         {":17: warning: menu1_E (row 25, columns 3 to 6) is below row 24: a terminal of 80x24, the size most "
          "have, does not show it"},
         "0 errors, 1 warning", 0, 1},
        {"menu keys without menus: the one cause, first",
         COLOURS + menu().substr(10) + "foreuntag = 3\n",
         {": error: menus is missing: the plug-in reads 0 and draws no menu, so none of the 7 keys of menus and "
          "items in the file is read",
          ":12: warning: foreuntag is given again: the value on line 3 counts and this one is ignored"},
         "1 error, 1 warning", 1, 1},
        {"a missing menus key draws nothing",
         COLOURS,
         {": error: menus is missing: the plug-in reads 0 and draws no menu"},
         "1 error, 0 warnings", 1, 1},
    };
    // Rows do not depend on each other, as each gets a file and two child processes of its own. An
    // EXPECT that fails lets the loop go on to the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both runs below read this one file. Its path is part of each finding, so the two outputs
        // could not be equal if each run had its own file.
        TempFile file(c.config);
        // This is the plain run, whose output is also the yardstick for the strict run further
        // down.
        ChildResult result = run_command({BINARY, "check", file.path()});
        // The status says something only if the child ended by exiting. ASSERT leaves the whole
        // test at this point, so the rows after a crash are not tried.
        ASSERT_TRUE(result.exited);
        // Both streams are added to the failure message, since a wrong status is mostly explained
        // by what the program printed.
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // The whole report: every finding in order, then the count.
        std::string report;
        // The rows leave the path out because it is known only once the file exists. A row's ":5:
        // error: ..." becomes "PATH:5: error: ..." and its ": warning: ..." becomes "PATH:
        // warning: ...".
        for (const std::string& line : c.expected)
            report += file.path() + line + "\n";
        // The summary has no path before it and is there even when nothing was found.
        report += c.summary + "\n";
        // Equality of the whole text catches a finding too many, one too few and a changed order,
        // which a search for single lines would let through.
        EXPECT_EQ(result.out, report);
        // Findings are the result of the command and belong on standard output. Standard error
        // stays empty even when the status is 1.
        EXPECT_EQ(result.err, "");

        // The option comes after the file name here, so this also holds the program to accepting
        // it in that place.
        ChildResult strict = run_command({BINARY, "check", file.path(), "--strict"});
        // For a row with only warnings this is the one place where the two runs differ: 0 above, 1
        // here.
        EXPECT_EQ(strict.status, c.strict_status) << strict.out;
        // --strict may change the status but not a byte of the report: warnings are still called
        // warnings and are counted as such.
        EXPECT_EQ(strict.out, result.out);
    }
}

// Status 2 keeps "could not check" apart from 1, "checked and found something", so a script can
// tell a wrong path from a bad menu.
TEST(Check, AFileThatCannotBeReadExitsWith2)
{
    // The missing directory makes opening the file fail with the system's "No such file or
    // directory", whatever the working directory is.
    ChildResult missing = run_command({BINARY, "check", "/nonexistent/menu.cfg"});
    EXPECT_TRUE(missing.exited);
    EXPECT_EQ(missing.status, 2);
    // Not even the summary is printed: "0 errors, 0 warnings" would read as a passed check.
    EXPECT_EQ(missing.out, "");
    // The message has the form "lightbar: PATH: REASON", with the reason in the system's words,
    // and goes to standard error, unlike a finding.
    EXPECT_EQ(missing.err, "lightbar: /nonexistent/menu.cfg: No such file or directory\n");

    // A directory exists and has a name like any file, so this covers a failure other than a
    // missing path.
    ScratchDir dir;
    ChildResult directory = run_command({BINARY, "check", dir.path()});
    EXPECT_EQ(directory.status, 2);
    // Only the start of the message is held, program name and path. The reason after it is left
    // open, so rewording it does not break this test.
    EXPECT_NE(directory.err.find("lightbar: " + dir.path() + ": "), std::string::npos);

    // With no file named there is nothing to check, and this shares status 2 with files that
    // cannot be read. The text of the message is not tested.
    ChildResult usage = run_command({BINARY, "check"});
    EXPECT_EQ(usage.status, 2);
}

// A pipe or a device is read once, as a regular file is: the same findings.
TEST(Check, APipeIsCheckedAsAFileIs)
{
    const std::string config = COLOURS + "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items 1\nmenu1_A = First\n";
    // The bytes of a pipe are gone once read. A program that opened or read its input a second
    // time, say to find line numbers, would come up empty and report something else.
    ChildResult piped = run_command({BINARY, "check", "/dev/stdin"}, config);
    EXPECT_EQ(piped.status, 1);
    // The path is printed as it was given, "/dev/stdin". The table row with this slip has a third
    // warning, for key1_A, which is absent here because this configuration has no such line.
    EXPECT_EQ(piped.out,
              "/dev/stdin:8: error: line ignored: no '=' in it; the value of menu1items is lost\n"
              "/dev/stdin:9: warning: menu1_A is not read: menu 1 has 0 items\n"
              "/dev/stdin: warning: menu1items is missing: the plug-in reads 0: menu 1 has no items\n"
              "1 error, 2 warnings\n");
    EXPECT_EQ(piped.err, "");

    // The device yields no bytes at all, so this is also the test of an empty configuration: it is
    // checked and reported on, not refused with status 2.
    ChildResult device = run_command({BINARY, "check", "/dev/null"});
    // The missing menus key alone makes this 1; the four missing colours are warnings and would
    // have left it at 0.
    EXPECT_EQ(device.status, 1);
    // The missing keys come in a fixed order, the four colours and then menus. All colours read as
    // 0 here, yet no finding about a bar that cannot be seen is expected on top of the ones that
    // name the cause.
    EXPECT_EQ(device.out,
              "/dev/null: warning: foretag is missing: the plug-in reads 0 (black)\n"
              "/dev/null: warning: backtag is missing: the plug-in reads 0 (black)\n"
              "/dev/null: warning: foreuntag is missing: the plug-in reads 0 (black)\n"
              "/dev/null: warning: backuntag is missing: the plug-in reads 0 (black)\n"
              "/dev/null: error: menus is missing: the plug-in reads 0 and draws no menu\n"
              "1 error, 4 warnings\n");
}

// Guards the example in the source tree: a new or stricter check that finds fault with it fails
// here.
TEST(Check, TheExampleMenuIsClean)
{
    // The macro must be a string literal, since it is joined to the rest of the path at compile
    // time. The file is taken from the source tree, so the directory the tests run in does not
    // matter.
    ChildResult result = run_command({BINARY, "check", LIGHTBAR_SOURCE_DIR "/examples/menu.cfg"});
    EXPECT_EQ(result.status, 0);
    // The status alone would not do, because it is 0 with warnings too. This line is what demands
    // that there are none.
    EXPECT_EQ(result.out, "0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace lightbar::testing
