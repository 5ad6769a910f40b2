// lightbar edit, scripted: keys in, the saved file's bytes and the screen out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "pty_run.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/text_width.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::testing {
namespace {

// Drives `lightbar edit` without a terminal: the keys arrive on standard input and the screen goes
// to a file in the test's scratch directory. Tests write a configuration, or name one that does
// not exist yet, run the editor once per case, and compare the exit status and the exact bytes of
// the file afterwards. Where the display matters, the recorded screen bytes are fed to a screen
// model and its rows, cells or cursor are read. Several expectations come from the program's own
// `check` and `preview` commands, so the editor has to agree with them.
const std::string BINARY = LIGHTBAR_BINARY;
const std::string SOURCE = LIGHTBAR_SOURCE_DIR;

constexpr char SAVE[] = "\x13";
// In these sequences the 2 after the semicolon is the terminal's code for Shift. With Shift the
// arrows move the whole menu; without it they move the selection, or the cursor inside a text
// being edited.
constexpr char SHIFT_UP[] = "\x1b[1;2A";
constexpr char SHIFT_DOWN[] = "\x1b[1;2B";
constexpr char SHIFT_RIGHT[] = "\x1b[1;2C";
constexpr char SHIFT_LEFT[] = "\x1b[1;2D";
constexpr char DOWN[] = "\x1b[B";
constexpr char RIGHT[] = "\x1b[C";
constexpr char LEFT[] = "\x1b[D";
constexpr char HOME[] = "\x1b[H";

// Menu 1 covers rows 2 and 3 from column 3, and menu 2 has the single item Help in columns 20 to
// 23. The limits in the key table follow from these positions.
const std::string TWO_MENUS =
    "foretag = 15\n"
    "backtag = 1\n"
    "foreuntag = 7\n"
    "backuntag = 0\n"
    "menus = 2\n"
    "menux1 = 3\n"
    "menuy1 = 2\n"
    "menu1items = 2\n"
    "menu1_A = Open\n"
    "key1_A = o\n"
    "menu1_B = Quit\n"
    "key1_B = q\n"
    "menux2 = 20\n"
    "menuy2 = 2\n"
    "menu2items = 1\n"
    "menu2_A = Help\n"
    "key2_A = h\n";

// `text` with each `from` line replaced by its `to` line ("" removes it).
std::string with_lines(std::string text, const std::vector<std::pair<std::string, std::string>>& changes)
{
    // The changes apply in order, each to the result of the one before, and a `to` may hold
    // several lines.
    for (const auto& [from, to] : changes) {
        // The line end is part of the search, so \"menux1 = 3\" cannot match the beginning of
        // \"menux1 = 30\". A line that is not found throws, which keeps a mistyped case from
        // passing as no change.
        size_t at = text.find(from + "\n");
        if (at == std::string::npos)
            throw std::runtime_error("no line " + from);
        // The size includes the line end: removing \"key1_B = q\" erases 11 bytes and leaves no
        // empty line behind.
        text.replace(at, from.size() + 1, to.empty() ? "" : to + "\n");
    }
    return text;
}

std::string repeated(const std::string& keys, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += keys;
    return out;
}

// The status line `row` shows `expected`, or as much of it as 80 columns hold.
void expect_status(const std::string& row, const std::string& expected)
{
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is an empty
    // string.
    std::string shown = row.substr(0, row.find_last_not_of(' ') + 1);
    EXPECT_EQ(expected.rfind(shown, 0), 0u) << shown << "\n" << expected;
    // An empty or early-cut row would pass the prefix test above, so a shorter text counts only if
    // it fills the line. 79 is enough because a cut that falls on a blank in column 80 loses that
    // blank in the trimming. Columns are measured, not bytes, since a character such as × takes
    // more than one byte.
    EXPECT_TRUE(shown.size() == expected.size() || screenmodel::text_columns(shown) >= 79) << shown;
}

class EditScripted : public ScratchDirTest {
protected:
    // `--keys -` makes the editor read its keys from standard input, which run_command fills. Each
    // call uses the same screen.out, so screen() has to be called before the next edit() to see
    // this run.
    ChildResult edit(const std::string& config, const std::string& keys, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {BINARY, "edit", config, "--keys", "-", "--screen", dir_ + "/screen.out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_command(args, keys);
    }
    // The screen as the last frame left it.
    screenmodel::ScreenModel screen()
    {
        // Feeds the whole recording from the first byte, as later output may build on what earlier
        // frames left on the screen.
        screenmodel::ScreenModel model;
        model.feed(read_file(dir_ + "/screen.out"));
        return model;
    }
};

struct KeyCase {
    const char* name;
    std::string keys;  // then Ctrl+S and q
    // Line replacements against TWO_MENUS; an empty list means that the saved file must equal the
    // original byte for byte.
    std::vector<std::pair<std::string, std::string>> changes;
};

// Each case starts from a fresh TWO_MENUS, so no key sequence depends on the one before it.
TEST_F(EditScripted, EachKeyChangesTheSavedFileAsItSays)
{
    // The limits follow from the menu sizes. Two items starting on row 24 end on row 25, so 22 of
    // the 30 Shift+Down presses count; Help is 4 wide and ends on column 80 when it starts at 77,
    // so 57 of 80 presses count. Of 40 typed x only 31 fit after the 4 bytes of Help, making 35.
    // Eight presses of b lead from 1 back to 1. \"Exit\" is a separate literal because its E would
    // otherwise be read as part of the \\x7f escape.
    const KeyCase cases[] = {
        {"Shift+Right", SHIFT_RIGHT, {{"menux1 = 3", "menux1 = 4"}}},
        {"Shift+Down", SHIFT_DOWN, {{"menuy1 = 2", "menuy1 = 3"}}},
        {"Shift+Left to column 1, then refused", repeated(SHIFT_LEFT, 3), {{"menux1 = 3", "menux1 = 1"}}},
        {"Shift+Up to row 1, then refused", repeated(SHIFT_UP, 2), {{"menuy1 = 2", "menuy1 = 1"}}},
        {"Shift+Down to row 25, then refused", repeated(SHIFT_DOWN, 30), {{"menuy1 = 2", "menuy1 = 24"}}},
        {"Shift+Right to column 80, then refused", "\t" + repeated(SHIFT_RIGHT, 80), {{"menux2 = 20", "menux2 = 77"}}},
        {"Tab selects menu 2", std::string("\t") + SHIFT_DOWN, {{"menuy2 = 2", "menuy2 = 3"}}},
        {"Right, then Left", std::string(RIGHT) + LEFT + SHIFT_DOWN, {{"menuy1 = 2", "menuy1 = 3"}}},
        {"Right wraps round", std::string(RIGHT) + RIGHT + SHIFT_DOWN, {{"menuy1 = 2", "menuy1 = 3"}}},
        {"Enter edits, Backspace and typing", std::string(DOWN) + "\r\x7f\x7f\x7f\x7f" + "Exit\r",
         {{"menu1_B = Quit", "menu1_B = Exit"}}},
        {"Enter, Home, typing", std::string("\r") + HOME + "My \r", {{"menu1_A = Open", "menu1_A = My Open"}}},
        {"Enter, Left, typing", std::string("\r") + LEFT + LEFT + "X\r", {{"menu1_A = Open", "menu1_A = OpXen"}}},
        {"Enter, typing, Esc cancels", "\rabc\x1b", {}},
        {"Enter, a leading blank is quoted", std::string("\r") + HOME + " \r",
         {{"menu1_A = Open", "menu1_A = \" Open\""}}},
        {"Enter stops at 35 bytes", "\t\r" + repeated("x", 40) + "\r",
         {{"menu2_A = Help", "menu2_A = Help" + repeated("x", 31)}}},
        {"k sets the hotkey", "kx", {{"key1_A = o", "key1_A = x"}}},
        {"k then Backspace: no hotkey", "k\x7f", {{"key1_A = o", "key1_A = "}}},
        {"k refuses a move key", "k2", {}},
        {"k refuses an arrow", std::string("k") + DOWN, {}},
        {"k refuses another item's hotkey", "kh", {}},
        {"+ adds an item after the selected one", "+",
         {{"menu1items = 2", "menu1items = 3"},
          {"menu1_B = Quit", "menu1_B = \" New item \""},
          {"key1_B = q", "key1_B = a\nmenu1_C = Quit\nkey1_C = q"}}},
        {"- removes the selected item", "-",
         {{"menu1items = 2", "menu1items = 1"},
          {"menu1_A = Open", "menu1_A = Quit"},
          {"key1_A = o", "key1_A = q"},
          {"menu1_B = Quit", ""},
          {"key1_B = q", ""}}},
        {"- keeps a menu's one item", "\t-", {}},
        {"N adds a menu to the right", "\tN",
         {{"menus = 2", "menus = 3"},
          {"key2_A = h", "key2_A = h\nmenux3 = 26\nmenuy3 = 2\nmenu3items = 1\nmenu3_A = \" New item \"\nkey3_A = a"}}},
        {"X removes the selected menu", "\tX",
         {{"menus = 2", "menus = 1"},
          {"menux2 = 20", ""},
          {"menuy2 = 2", ""},
          {"menu2items = 1", ""},
          {"menu2_A = Help", ""},
          {"key2_A = h", ""}}},
        {"X keeps the last menu", "\tXX", {{"menus = 2", "menus = 1"}, {"menux2 = 20", ""}, {"menuy2 = 2", ""},
                                           {"menu2items = 1", ""}, {"menu2_A = Help", ""}, {"key2_A = h", ""}}},
        {"f b g h step forward, wrapping", "fbgh",
         {{"foretag = 15", "foretag = 0"}, {"backtag = 1", "backtag = 2"}, {"foreuntag = 7", "foreuntag = 8"},
          {"backuntag = 0", "backuntag = 1"}}},
        {"F B G H step back, wrapping", "FBGH",
         {{"foretag = 15", "foretag = 14"}, {"backtag = 1", "backtag = 0"}, {"foreuntag = 7", "foreuntag = 6"},
          {"backuntag = 0", "backuntag = 7"}}},
        {"b wraps at 8", repeated("b", 8), {}},
        {"u undoes", std::string(SHIFT_RIGHT) + "u", {}},
        {"u u undoes two, r redoes one", std::string(SHIFT_RIGHT) + "f" + "uur",
         {{"menux1 = 3", "menux1 = 4"}}},
        {"a change after u drops the redo", std::string(SHIFT_RIGHT) + "u" + SHIFT_DOWN + "r",
         {{"menuy1 = 2", "menuy1 = 3"}}},
        {"? shows the keys, any key goes back", "?x" + std::string(SHIFT_RIGHT), {{"menux1 = 3", "menux1 = 4"}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = write("menu.cfg", TWO_MENUS);
        // With the changes saved, q has nothing to ask about and the run ends with status 0.
        ChildResult result = edit(config, c.keys + SAVE + "q");
        EXPECT_TRUE(result.exited && result.status == 0) << result.status << " " << result.err;
        // The whole file is compared, so a key that also touched some other line fails here.
        EXPECT_EQ(read_file(config), with_lines(TWO_MENUS, c.changes));
        EXPECT_EQ(result.out, "");
    }
}

// A file as a person writes one: comments, CRLF, odd spacing, a duplicate
// (the first counts), an unknown key, and no line end at the end.
const std::string WRITERS_FILE =
    "; my menu\r\n"
    "  ForeTag\t=   14  \r\n"
    "backtag=1\r\n"
    "foreuntag = 7\r\n"
    "backuntag = 0\r\n"
    "colour_scheme = dusk\r\n"
    "menus = 1\r\n"
    "\r\n"
    "MENUX1 =  \t41 \r\n"
    "menuy1=5\r\n"
    "menux1 = 60\r\n"
    "menu1items = 2\r\n"
    "menu1_A = \"  Files  \"\r\n"
    "key1_A = f\r\n"
    "# last one\r\n"
    "menu1_B = \"  Quit  \"\r\n"
    "key1_B = q";

// The first of two equal keys counts, so the move must change MENUX1 from 41 to 43 and leave the
// later \"menux1 = 60\" as it is. Spelling, tab and trailing blank of the changed line stay too.
TEST_F(EditScripted, MovingAMenuChangesOnlyItsColumnAndRowLines)
{
    std::string config = write("menu.cfg", WRITERS_FILE);
    ChildResult result = edit(config, std::string(SHIFT_RIGHT) + SHIFT_RIGHT + SHIFT_UP + SAVE + "q");
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    std::string expected = WRITERS_FILE;
    // The 16 bytes are the whole line with its tab, blanks and CR LF. The search is
    // case-sensitive, so it cannot hit the lower-case duplicate.
    expected.replace(expected.find("MENUX1 =  \t41 \r\n"), 16, "MENUX1 =  \t43 \r\n");
    expected.replace(expected.find("menuy1=5\r\n"), 10, "menuy1=4\r\n");
    EXPECT_EQ(read_file(config), expected);
}

TEST_F(EditScripted, NewKeysGoBesideTheirMenuInTheFilesLineEnds)
{
    std::string config = write("menu.cfg", WRITERS_FILE);
    // Down selects the second item, so + adds a third one behind it, at the very end of the file.
    ChildResult result = edit(config, std::string(DOWN) + "+" + SAVE + "q");
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    std::string expected = WRITERS_FILE;
    expected.replace(expected.find("menu1items = 2"), 14, "menu1items = 3");
    // The file's last line had no line end, so a CR LF has to close it before the new lines
    // follow; the new last line gets one as well.
    expected += "\r\nmenu1_C = \" New item \"\r\nkey1_C = a\r\n";
    EXPECT_EQ(read_file(config), expected);
}

TEST_F(EditScripted, UndoAndRedoComeBackToTheOriginalBytes)
{
    // Seven changes precede the seven u: the move, f, b, the added item, its hotkey z, the edited
    // text and the added menu. Down and Tab only change the selection and need no undo.
    std::string all_undone = std::string(SHIFT_RIGHT) + "fb+kz" + DOWN + "\rAB\r" + "\tN" + "uuuuuuu";
    const std::pair<const char*, std::string> cases[] = {
        {"every change undone", all_undone},
        {"redone, then undone again", all_undone + "rrrrrrr" + "uuuuuuu"},
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name);
        std::string config = write("menu.cfg", WRITERS_FILE);
        ChildResult result = edit(config, keys + SAVE + "q");
        EXPECT_TRUE(result.exited && result.status == 0) << result.err;
        // Compared with the file as it was first written, so the odd spacing, the CR LF line ends
        // and the missing last line end must all survive.
        EXPECT_EQ(read_file(config), WRITERS_FILE);
    }
}

TEST_F(EditScripted, ASaveRefusedForAnErrorIsForcedByASecondCtrlS)
{
    // Menu 2's item runs past column 80: the check reports an error.
    std::string broken = with_lines(TWO_MENUS, {{"menux2 = 20", "menux2 = 78"}});
    // The move is applied on top of the broken file: a forced save writes the change and keeps the
    // error.
    std::string moved = with_lines(broken, {{"menuy1 = 2", "menuy1 = 3"}});
    // The second Ctrl+S forces the save only when it comes directly after the refusal; the Down
    // between the two in the second case makes the next Ctrl+S a first one again. Help starting at
    // column 78 reaches column 81, which is the error.
    const struct {
        const char* name;
        std::string keys;
        int status;
        std::string saved;
    } cases[] = {
        {"refused, then quit without saving", std::string(SHIFT_DOWN) + SAVE + "qy", 0, broken},
        {"refused, another key, refused again", std::string(SHIFT_DOWN) + SAVE + DOWN + SAVE + "qy", 0, broken},
        {"saved at once again", std::string(SHIFT_DOWN) + SAVE + SAVE + "q", 0, moved},
        {"the keys end with the changes unsaved", std::string(SHIFT_DOWN) + SAVE, 3, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = write("menu.cfg", broken);
        ChildResult result = edit(config, c.keys);
        EXPECT_TRUE(result.exited && result.status == c.status) << result.status << " " << result.err;
        EXPECT_EQ(read_file(config), c.saved);
    }
    // The refusal names the error in the check's own words.
    std::string config = write("menu.cfg", broken);
    // Run only for its last frame. The keys end right after the refusal, so the message is still
    // on the status line.
    edit(config, std::string(SHIFT_DOWN) + SAVE);
    // The refused save left the file as it was, so `check` looks at the same broken configuration.
    ChildResult check = run_command({BINARY, "check", config});
    std::string first = check.out.substr(0, check.out.find('\n'));
    // `check` was given the full path, while the status line shows only the file name, so the
    // directory and its slash are cut off.
    first.replace(0, dir_.size() + 1, "");
    expect_status(screen().row_text(25),
                  "menu.cfg*  menu 1 item 1 at 3,3  not saved: " + first + " (Ctrl+S again saves anyway)");
}

TEST_F(EditScripted, ANewFileIsWrittenByTheConfigurationWriter)
{
    // The file does not exist when the editor starts; the save has to create it.
    std::string config = dir_ + "/new.cfg";
    // Ten Backspaces are enough to empty the text the first item starts with, so that only Go
    // remains.
    ChildResult result = edit(config, std::string("\r\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f") + "Go\r" + SAVE + "q");
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    // Here the values of items and hotkeys are quoted even without blanks, whereas a change inside
    // an existing file leaves a plain value such as Exit unquoted.
    EXPECT_EQ(read_file(config),
              "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\n"
              "menux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = \"Go\"\nkey1_A = \"a\"\n");
    EXPECT_EQ(run_command({BINARY, "check", "--strict", config}).status, 0);
}

TEST_F(EditScripted, SavingKeepsTheModeAndLeavesNoTemporaryFile)
{
    std::string config = write("menu.cfg", TWO_MENUS);
    // Sets a definite mode, so the result does not depend on the umask under which the file was
    // written.
    ASSERT_EQ(::chmod(config.c_str(), 0640), 0);
    ChildResult result = edit(config, std::string(SHIFT_RIGHT) + SAVE + "q");
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    struct stat saved {};
    ASSERT_EQ(::stat(config.c_str(), &saved), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before the comparison. An
    // exact list also catches a leftover under whatever name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"menu.cfg", "screen.out"}));
}

TEST_F(EditScripted, AFailedSaveIsSaidAndMakesQuitStatus1)
{
    // A new file in a folder that does not exist: the save cannot be made.
    std::string config = dir_ + "/missing/menu.cfg";
    // Both cases abandon their work with q and y; only a save that was tried and failed turns the
    // status into 1.
    const struct {
        const char* name;
        std::string keys;
        int status;
    } cases[] = {
        {"the save failed, then q and y", std::string(SAVE) + "qy", 1},
        {"q and y without a save", "qy", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = edit(config, c.keys);
        EXPECT_TRUE(result.exited && result.status == c.status) << result.status << " " << result.err;
        // The editor must not create the folder to make the save succeed.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
    }
    // Ends after the failed save, so the last frame still shows its message. With a long scratch
    // path the row may cut that message off, which expect_status() accepts.
    edit(config, SAVE);
    expect_status(screen().row_text(25), "menu.cfg*  menu 1 item 1 at 3,2  not saved: " + config +
                                             ": No such file or directory");
}

TEST_F(EditScripted, EndStatuses)
{
    // Running out of keys gives 3 even with nothing changed, but the message appears only when
    // changes are lost. The answer n returns to the editor, where the keys then run out.
    const struct {
        const char* name;
        std::string keys;
        int status;
        std::string err;
    } cases[] = {
        {"q with nothing changed", "q", 0, ""},
        {"q, then n, then the keys end", std::string(SHIFT_RIGHT) + "qn", 3,
         "lightbar: the keys ended before q: the unsaved changes are lost\n"},
        {"q, then y", std::string(SHIFT_RIGHT) + "qy", 0, ""},
        {"the keys end with nothing changed", "", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = write("menu.cfg", TWO_MENUS);
        ChildResult result = edit(config, c.keys);
        EXPECT_TRUE(result.exited && result.status == c.status) << result.status;
        EXPECT_EQ(result.err, c.err);
        // No case saves, so the file must stay as it was, also after q and y.
        EXPECT_EQ(read_file(config), TWO_MENUS);
    }
}

// The screen: what `lightbar preview` paints for the saved file, over the
// same art, apart from the status line.
TEST_F(EditScripted, TheScreenIsThePreviewOfTheSavedFile)
{
    // Works on a copy in the scratch directory, because the keys save the file.
    std::string config = write("menu.cfg", read_file(SOURCE + "/examples/menu.cfg"));
    std::string art = SOURCE + "/examples/background.ans";
    // Two Tabs select menu 3, which moves three rows down and one column right. Six Backspaces and
    // \"Help  \" then replace the end of its first item's text, and F, b, b change colours, so
    // that position, text and colour all differ from the example.
    std::string keys = std::string("\t\t") + repeated(SHIFT_DOWN, 3) + SHIFT_RIGHT + "\r\x7f\x7f\x7f\x7f\x7f\x7fHelp  \r" +
                       "Fbb" + SAVE;
    ChildResult result = edit(config, keys, {"--background", art, "--charset", "cp437"});
    // There is no q after the save, so the run ends with status 3 and the last frame is the edited
    // screen.
    EXPECT_TRUE(result.exited && result.status == 3) << result.err;
    ChildResult preview = run_command({BINARY, "preview", config, "--background", art, "--charset", "cp437"});
    ASSERT_EQ(preview.status, 0);
    screenmodel::ScreenModel previewed;
    previewed.feed(preview.out);
    screenmodel::ScreenModel edited = screen();
    int differing = 0;
    // Stops before the last row, where the editor has its status line and the preview does not.
    for (int row = 1; row < screenmodel::SCREEN_ROWS; ++row)
        for (int column = 1; column <= screenmodel::SCREEN_COLUMNS; ++column) {
            const screenmodel::Cell& a = edited.cell(column, row);
            const screenmodel::Cell& b = previewed.cell(column, row);
            // The comma expression counts the differing cell while its failure message is being
            // built.
            if (a.character != b.character || a.foreground != b.foreground || a.background != b.background)
                ADD_FAILURE() << "column " << column << ", row " << row << " differs" << (++differing, "");
        }
    EXPECT_EQ(differing, 0);
    // Guards against an empty success: if the keys had changed nothing, the two screens could
    // still be equal.
    EXPECT_NE(previewed.row_text(5).find("  Help  "), std::string::npos) << "the edit did not reach the file";
    // The cursor marks the selected item: menu 3, item 1.
    EXPECT_EQ(edited.cursor_column(), 43);
    EXPECT_EQ(edited.cursor_row(), 5);
}

TEST_F(EditScripted, TheStatusLineLeavesRow25WhileTheSelectionIsOnIt)
{
    // With the menu on row 24 its second item lies on row 25, the usual place of the status line.
    std::string low = with_lines(TWO_MENUS, {{"menuy1 = 2", "menuy1 = 24"}});
    const struct {
        const char* name;
        std::string keys;
        int status_row;
        const char* status;
        const char* at_3_25;
    } cases[] = {
        // The first finding: item 2 on row 25, which an 80x24 terminal lacks.
        {"item 1 on row 24", "", 25, "menu.cfg  menu 1 item 1 at 3,24  menu.cfg:11: warning: menu1_B (row 25, columns",
         "nu.c"},
        {"item 2 on row 25", DOWN, 1, "menu.cfg  menu 1 item 2 at 3,25  menu.cfg:11: warning: menu1_B (row 25, columns",
         "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = write("menu.cfg", low);
        edit(config, c.keys);
        screenmodel::ScreenModel model = screen();
        std::string row = model.row_text(c.status_row);
        EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.status);
        EXPECT_EQ(model.text(3, 25, 4), c.at_3_25);
        // A light background in column 1 shows that the row is drawn as a status line and not
        // merely as text.
        EXPECT_EQ(model.cell(1, c.status_row).background, 7);
    }
}

TEST_F(EditScripted, TheStatusLineGivesTheFirstFindingAndTheCount)
{
    // Two errors: menu 2 past column 80, and a missing hotkey warning.
    std::string config = write("menu.cfg", with_lines(TWO_MENUS, {{"menux2 = 20", "menux2 = 78"}, {"key1_B = q", ""}}));
    edit(config, "");
    ChildResult check = run_command({BINARY, "check", config});
    // Drops the directory and its slash, which the status line does not show.
    std::string first = check.out.substr(0, check.out.find('\n')).substr(dir_.size() + 1);
    size_t lines = static_cast<size_t>(std::count(check.out.begin(), check.out.end(), '\n'));
    // Makes sure that there is a further finding to count, and keeps the unsigned lines - 2 below
    // from wrapping round.
    ASSERT_GE(lines, 3u) << check.out;
    // Of the lines `check` prints, the first is shown in full and one more is not counted as a
    // finding: three lines would give \"+1 more\".
    expect_status(screen().row_text(25),
                  "menu.cfg  menu 1 item 1 at 3,2  " + first + " (+" + std::to_string(lines - 2) + " more)");
}

TEST_F(EditScripted, RefusalsAreSaidInTheStatusLine)
{
    // The first Shift+Up still succeeds, from row 2 to row 1; the second one is refused.
    const std::pair<std::string, std::string> cases[] = {
        {repeated(SHIFT_UP, 2), "refused: menu 1 would leave the 80 × 25 screen"},
        {"k2", "refused: \"2\" moves the bar"},
        {"kh", "refused: \"h\" is the hotkey of menu2_A"},
        {"\t-", "refused: a menu keeps one item (X removes it)"},
        {"u", "nothing to undo"},
    };
    for (const auto& [keys, said] : cases) {
        SCOPED_TRACE(said);
        std::string config = write("menu.cfg", TWO_MENUS);
        edit(config, keys);
        std::string row = screen().row_text(25);
        // The two blanks in front are the gap between the position and the message, so the text
        // must begin there and not inside another message.
        EXPECT_NE(row.find("  " + said), std::string::npos) << row;
    }
}

TEST_F(EditScripted, TheKeyListInTheDocsIsTheHelpScreens)
{
    std::string config = write("menu.cfg", TWO_MENUS);
    // The keys end while the key list is open, so it is the last frame.
    edit(config, "?");
    screenmodel::ScreenModel model = screen();
    std::vector<std::string> shown;
    // Reads from row 3 down to the first row that is not indented by two blanks. A blank row is
    // trimmed to nothing and therefore ends the list as well.
    for (int row = 3; row <= screenmodel::SCREEN_ROWS; ++row) {
        std::string text = model.row_text(row);
        text = text.substr(0, text.find_last_not_of(' ') + 1);
        if (text.rfind("  ", 0) != 0)
            break;
        // After the indent the keys take 20 characters and the description starts at offset 22.
        // Both are put together as a row of the table in the docs, so that whole lines can be
        // compared.
        std::string keys = text.substr(2, 20);
        keys = keys.substr(0, keys.find_last_not_of(' ') + 1);
        shown.push_back("| " + keys + " | " + text.substr(22) + " |");
    }
    std::string docs = read_file(SOURCE + "/docs/tools.md");
    size_t start = docs.find("| key | what it does in the editor |\n|---|---|\n");
    ASSERT_NE(start, std::string::npos);
    std::vector<std::string> listed;
    // The inner find gives the end of the heading line, the outer one the end of the |---| line;
    // one further is the first row of the table.
    size_t line = docs.find('\n', docs.find('\n', start) + 1) + 1;
    while (line < docs.size() && docs[line] == '|') {
        size_t end = docs.find('\n', line);
        listed.push_back(docs.substr(line, end - line));
        line = end + 1;
    }
    // Order counts too: the docs must list the keys in the order of the help screen.
    EXPECT_EQ(listed, shown);
    // Two empty lists would also be equal, so a minimum length shows that rows were really read.
    EXPECT_GE(shown.size(), 15u);
}

}  // namespace
}  // namespace lightbar::testing
