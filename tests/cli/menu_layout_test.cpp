// The layout of `lightbar menu`'s items as a terminal shows them: widths and
// padding in columns on a UTF-8 locale and in bytes on the C locale, the
// refusals of what the plug-in could not show whole, the title, the keys
// shown before the texts; the item a hand-back chose; and, on a real
// terminal emulator, every bar as wide as the layout says.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "cli/menu_layout.h"
#include "menu/chosen_item.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/text_width.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::cli {
namespace {

using namespace lightbar::testing;

// How a refusal for a text's length ends: with the option that would cut it.
const std::string CUT_HINT = " (--truncate cuts texts to fit)";

// The character type of a test, put back to the C locale after it.
class Layout : public ScratchDirTest {
protected:
    void use(const char* locale)
    {
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale << " is not on this machine";
    }
    void TearDown() override
    {
        std::setlocale(LC_CTYPE, "C");
        ScratchDirTest::TearDown();
    }

    // The items and options of a layout, or the first refusal.
    static std::string lay_out(const std::vector<std::string>& items, MenuLayout& layout)
    {
        std::string error;
        if (!parse_items(items, layout, error) || !check_fits(layout, error))
            return error;
        return "";
    }
};

// The configuration of menus side by side from column 3, row 2, in the
// default colours: each menu's first column and its padded texts, keyed by
// each text's first letter after the blank.
std::string config_of(const std::vector<std::pair<int, std::vector<std::pair<char, std::string>>>>& menus)
{
    std::string text = "; Written by lightbar menu --print-config.\n"
                       "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = " +
                       std::to_string(menus.size()) + "\n";
    for (size_t m = 0; m < menus.size(); ++m) {
        std::string n = std::to_string(m + 1);
        text += "\nmenux" + n + " = " + std::to_string(menus[m].first) + "\nmenuy" + n + " = 2\nmenu" + n +
                "items = " + std::to_string(menus[m].second.size()) + "\n";
        for (size_t j = 0; j < menus[m].second.size(); ++j) {
            std::string letter(1, static_cast<char>('A' + j));
            text += "menu" + n + "_" + letter + " = \"" + menus[m].second[j].second + "\"\nkey" + n + "_" + letter +
                    " = \"" + std::string(1, menus[m].second[j].first) + "\"\n";
        }
    }
    return text;
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct Laid {
    const char* name;
    std::vector<std::string> items;
    std::vector<int> widths;
    std::string config;
};

// The UTF-8 cases: accented Latin, a check mark, CJK wide characters, a
// combining mark.
std::vector<Laid> utf8_cases()
{
    return {
        {"accented Latin and a check mark: 4 and 6 columns",
         {"e:Café", "c:Done ✓", "q:Quit"},
         {8},
         config_of({{3, {{'e', " Café   "}, {'c', " Done ✓ "}, {'q', " Quit   "}}}})},
        {"CJK wide characters take two columns each",
         {"z:中文", "a:Ab"},
         {6},
         config_of({{3, {{'z', " 中文 "}, {'a', " Ab   "}}}})},
        {"a combining mark takes none",
         {"e:e\u0301te\u0301", "x:Exit"},
         {6},
         config_of({{3, {{'e', " e\u0301te\u0301  "}, {'x', " Exit "}}}})},
        {"the next menu starts where a menu of wide texts ends",
         {"z:中文字", "a:Ab", "--next", "c:✓ ok", "d:Déjà"},
         {8, 6},
         config_of({{3, {{'z', " 中文字 "}, {'a', " Ab     "}}}, {11, {{'c', " ✓ ok "}, {'d', " Déjà "}}}})},
        {"16 accented letters: 32 bytes, 16 columns",
         {"a:" + repeat("é", 16), "b:B"},
         {18},
         config_of({{3, {{'a', " " + repeat("é", 16) + " "}, {'b', " B" + std::string(16, ' ')}}}})},
    };
}

TEST_F(Layout, WidthsAndPaddingCountColumnsUnderUtf8)
{
    use("C.UTF-8");
    for (const Laid& c : utf8_cases()) {
        SCOPED_TRACE(c.name);
        MenuLayout layout;
        ASSERT_EQ(lay_out(c.items, layout), "");
        EXPECT_EQ(menu_widths(layout), c.widths);
        EXPECT_EQ(configuration_text(layout), c.config);
    }
}

// The C locale, and texts of one column a byte (code page 437) on any.
TEST_F(Layout, WidthsAndPaddingCountBytesWhereAByteIsAColumn)
{
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "code page 437 texts on a UTF-8 locale" : "the C locale");
        use(utf8 ? "C.UTF-8" : "C");
        MenuLayout layout;
        layout.bytes_are_columns = utf8;
        ASSERT_EQ(lay_out({"e:Café", "c:Done ✓", "z:中文"}, layout), "");
        EXPECT_EQ(menu_widths(layout), std::vector<int>{10});
        EXPECT_EQ(configuration_text(layout),
                  config_of({{3, {{'e', " Café    "}, {'c', " Done ✓ "}, {'z', " 中文   "}}}}));
        MenuLayout long_text;
        long_text.bytes_are_columns = utf8;
        EXPECT_EQ(lay_out({"a:" + repeat("é", 17)}, long_text),
                  "\"a:" + repeat("é", 17) + "\": the text is 34 characters long, more than 33" + CUT_HINT);
    }
}

TEST_F(Layout, KeysShownBeforeTheTexts)
{
    use("C.UTF-8");
    MenuLayout layout;
    layout.show_keys = true;
    ASSERT_EQ(lay_out({"o:Open", "c:Café", "--next", "z:中文"}, layout), "");
    EXPECT_EQ(menu_widths(layout), (std::vector<int>{9, 9}));
    EXPECT_EQ(configuration_text(layout),
              config_of({{3, {{'o', " o) Open "}, {'c', " c) Café "}}}, {12, {{'z', " z) 中文 "}}}}));
    EXPECT_EQ(needed_size(layout).columns, 20);
    EXPECT_EQ(needed_size(layout).rows, 3);
    // The answer is the text as given, not as drawn.
    EXPECT_EQ(given_text(layout, 1, 2), "Café");
    EXPECT_EQ(given_text(layout, 2, 1), "中文");
    EXPECT_EQ(given_text(layout, 2, 2), "");
    EXPECT_EQ(given_text(layout, 3, 1), "");
    EXPECT_EQ(given_text(layout, 0, 1), "");
}

TEST_F(Layout, RefusesWhatThePlugInCouldNotShowWhole)
{
    struct Case {
        const char* name;
        const char* locale;
        std::vector<std::string> items;
        std::string title;
        bool show_keys;
        std::string at;
        std::string message;
    };
    const std::string seventeen = "a:" + repeat("é", 17);
    const Case cases[] = {
        {"34 bytes in 17 columns", "C.UTF-8", {seventeen}, "", false, "",
         "\"" + seventeen + "\": the text is 34 bytes (17 columns) long, more than 33 bytes" + CUT_HINT},
        {"the same under the C locale", "C", {seventeen}, "", false, "",
         "\"" + seventeen + "\": the text is 34 characters long, more than 33" + CUT_HINT},
        {"a key shown makes a text too long", "C.UTF-8", {"l:" + std::string(30, 'x') + "é"}, "", true, "",
         "\"l:" + std::string(30, 'x') + "é\": the text with its key, \"l) " + std::string(30, 'x') +
             "é\", is 35 bytes (34 columns) long, more than 33 bytes" + CUT_HINT},
        {"an ASCII text: its characters are its bytes", "C.UTF-8", {"l:" + std::string(34, 'x')}, "", false, "",
         "\"l:" + std::string(34, 'x') + "\": the text is 34 characters long, more than 33" + CUT_HINT},
        {"padded to a wider menu, a text of many-byte characters is past 35 bytes", "C.UTF-8",
         {"a:" + repeat("é", 16), "b:" + std::string(20, 'b')}, "", false, "",
         "\"a:" + repeat("é", 16) + "\": padded to its menu's 22 columns the text is 38 bytes long, more than 35" +
             CUT_HINT},
        {"a key that is not ASCII", "C.UTF-8", {"é:Café"}, "", false, "",
         "\"é:Café\": the key \"é\" is not an ASCII character: the menu ignores bytes 128-255, so typing it could "
         "never choose the item"},
        {"a key that is one byte above 127", "C", {"\xe9:Caf\xe9"}, "", false, "",
         "\"\xe9:Caf\xe9\": the key \"\xe9\" is not an ASCII character: the menu ignores bytes 128-255, so typing "
         "it could never choose the item"},
        {"a title with no row above the menus", "C.UTF-8", {"o:Open"}, "Choose", false, "3,1",
         "--title needs the row above the menus, and they start on row 1"},
        {"a title past column 80, counted in columns", "C.UTF-8", {"o:Open"}, repeat("中文", 5),
         false, "62,5", "the title reaches column 81 from column 62, past column 80"},
        {"a title with a control character", "C.UTF-8", {"o:Open"}, "Tab\there", false, "",
         "--title \"Tab\there\": the title holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.locale);
        MenuLayout layout;
        layout.title = c.title;
        layout.show_keys = c.show_keys;
        std::string error;
        if (!c.at.empty()) {
            ASSERT_TRUE(parse_position(c.at, layout, error)) << error;
        }
        EXPECT_EQ(lay_out(c.items, layout), c.message);
    }
}

// With --show-keys an item given a byte 128-255 by --auto-keys is drawn
// with blanks where the key would be: no one can type it.
TEST_F(Layout, KeysNoOneCanTypeAreNotShown)
{
    std::vector<ItemArgument> items;
    for (int i = 1; i <= 91; ++i)
        items.push_back({"t" + std::to_string(i), true, ""});
    MenuLayout layout;
    layout.auto_keys = true;
    layout.show_keys = true;
    std::string error;
    ASSERT_TRUE(parse_items(items, layout, error) && arrange(layout, error) && check_fits(layout, error)) << error;
    std::vector<std::string> drawn;
    for (const auto& menu : layout.menus)
        for (const MenuItem& item : menu)
            drawn.push_back(drawn_text(item, true));
    ASSERT_EQ(drawn.size(), 91u);
    const std::pair<size_t, std::string> cases[] = {
        {1, "a) t1"}, {52, "Z) t52"}, {53, "0) t53"}, {89, "~) t89"}, {90, "   t90"}, {91, "   t91"},
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ(drawn[number - 1], text) << number;
    EXPECT_EQ(layout.menus.size(), 4u);
}

TEST_F(Layout, ATitleFitsInColumnsThatItsBytesWouldNot)
{
    use("C.UTF-8");
    MenuLayout layout;
    layout.title = repeat("中文", 4) + "中";  // 27 bytes, 18 columns
    std::string error;
    ASSERT_TRUE(parse_position("62,5", layout, error));
    ASSERT_EQ(lay_out({"o:Open"}, layout), "");
    EXPECT_EQ(needed_size(layout).columns, 79);
    EXPECT_EQ(needed_size(layout).rows, 5);
}

TEST_F(Layout, TheTitleIsDrawnAboveTheMenusInTheOtherItemsColours)
{
    use("C.UTF-8");
    MenuLayout none;
    ASSERT_EQ(lay_out({"o:Open"}, none), "");
    EXPECT_EQ(title_bytes(none), "");

    MenuLayout plain;
    plain.title = "Choose ✓";
    ASSERT_EQ(lay_out({"o:Open"}, plain), "");
    EXPECT_EQ(title_bytes(plain), "\x1b[0;37m\x1b[40m\x1b[1;3HChoose ✓\x1b[0m");

    MenuLayout placed;
    placed.title = "Files";
    std::string error;
    ASSERT_TRUE(parse_position("10,5", placed, error) && parse_colours("14,4,11,3", placed, error)) << error;
    ASSERT_EQ(lay_out({"o:Open"}, placed), "");
    EXPECT_EQ(title_bytes(placed), "\x1b[1;36m\x1b[46m\x1b[4;10HFiles\x1b[0m");

    // The screen model a repaint is made from keeps it, in those colours.
    screenmodel::ScreenModel model;
    model.feed(title_bytes(placed));
    EXPECT_EQ(model.text(9, 4, 7), " Files ");
    EXPECT_EQ(model.cell(10, 4).foreground, screenmodel::PC_LIGHT_CYAN);
    EXPECT_EQ(model.cell(14, 4).background, screenmodel::PC_CYAN);
    EXPECT_FALSE(model.cell(15, 4).written);
}

// A menu table as the plug-in stores one.
MenuTable table_of(const std::vector<std::vector<std::pair<char, std::string>>>& menus)
{
    MenuTable table;
    std::memset(&table, 0, sizeof table);
    for (size_t m = 0; m < menus.size(); ++m) {
        table.item_count[m + 1] = static_cast<int8_t>(menus[m].size());
        for (size_t j = 0; j < menus[m].size(); ++j) {
            table.hotkey[m + 1][j + 1] = static_cast<uint8_t>(menus[m][j].first);
            std::strncpy(table.item_text[m + 1][j + 1], menus[m][j].second.c_str(), ITEM_TEXT_SIZE - 1);
        }
    }
    return table;
}

TEST(ChosenItem, TheItemOfTheKeyHandedBack)
{
    const MenuTable table = table_of({
        {{'o', " Open    "}, {'s', " Save as "}},
        {{'u', "\tUndo  \t"}, {'s', "Second s"}, {'\x1b', " Back "}},
        {{'x', " Not loaded "}},
    });
    struct Case {
        const char* name;
        std::vector<uint16_t> keystrokes;
        int menu, item;
        std::string text, number;
    };
    const Case cases[] = {
        {"a hotkey: the text without its padding", {'o'}, 1, 1, "Open", "1.1"},
        {"a hotkey two items have: the first, its inner blank kept", {'s'}, 1, 2, "Save as", "1.2"},
        {"tabs are padding too", {'u'}, 2, 1, "Undo", "2.1"},
        {"a scan code in the high byte is ignored", {0x1675}, 2, 1, "Undo", "2.1"},
        {"Esc as an item's hotkey is that item", {0x011b}, 2, 3, "Back", "2.3"},
        {"a key no item has", {'q'}, 0, 0, "", ""},
        {"an item past the menus loaded", {'x'}, 0, 0, "", ""},
        {"Ctrl+S's two Enters", {'\r', '\r'}, 0, 0, "", ""},
        {"nothing handed back", {}, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChosenItem chosen = chosen_item(table, 2, c.keystrokes);
        EXPECT_EQ(chosen.chosen(), c.menu > 0);
        EXPECT_EQ(chosen.menu, c.menu);
        EXPECT_EQ(chosen.item, c.item);
        EXPECT_EQ(chosen.text, c.text);
        EXPECT_EQ(chosen.chosen() ? chosen.number() : "", c.number);
    }
    EXPECT_FALSE(chosen_item(table_of({{{'c', "Cancel"}}}), 1, {0x011b}).chosen());
}

// What `columns` cells from `column` show: a wide character's text once for
// the two cells it covers.
std::string shown(const VtermScreen& screen, int column, int row, int columns)
{
    std::string out;
    for (int c = column; c < column + columns;) {
        std::string text = screen.cell(c, row).text;
        out += text;
        c += static_cast<int>(std::max<size_t>(1, screenmodel::text_columns(text)));
    }
    return out;
}

// The cells from `column` that have a background of their own (a wide
// character's two cells counted as two).
int painted_from(const VtermScreen& screen, int column, int row)
{
    int c = column;
    while (c <= screen.columns() && !screen.cell(c, row).default_background)
        c += static_cast<int>(std::max<size_t>(1, screenmodel::text_columns(screen.cell(c, row).text)));
    return c - column;
}

// The layout's configuration run by lightbar on a real terminal emulator,
// with the title drawn before it: on every item's row the cells painted in
// the items' colours run exactly as far as the layout's widths.
TEST_F(Layout, EveryBarIsAsWideOnScreenAsTheLayoutSays)
{
    use("C.UTF-8");
    for (const Laid& c : utf8_cases()) {
        SCOPED_TRACE(c.name);
        MenuLayout layout;
        layout.title = "Pick ✓ 中文";
        std::string error;
        // Black on light grey for the items not selected: no cell of theirs
        // has the terminal's default background.
        ASSERT_TRUE(parse_colours("15,1,0,7", layout, error)) << error;
        ASSERT_EQ(lay_out(c.items, layout), "");
        std::string config = write("menu.cfg", configuration_text(layout));
        std::string screen_file = dir_ + "/screen.out";
        ChildProcess child({LIGHTBAR_BINARY, "run", config, "--screen", screen_file}, ChildProcess::Input::pipe);
        child.send("\r");
        child.close_input();
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        ASSERT_EQ(end.exit_code, 0) << child.err();

        VtermScreen screen;
        screen.feed(title_bytes(layout));
        screen.feed(read_file(screen_file));
        EXPECT_EQ(shown(screen, 3, 1, 12), "Pick ✓ 中文 ");
        EXPECT_EQ(screen.cell(3, 1).foreground, 0);
        EXPECT_EQ(screen.cell(3, 1).background, 7);
        int painted = 0;
        for (int width : menu_widths(layout))
            painted += width;
        size_t rows = 0;
        for (const auto& menu : layout.menus)
            rows = std::max(rows, menu.size());
        for (int row = 2; row < 2 + static_cast<int>(rows); ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_EQ(painted_from(screen, 3, row), painted);
        }
        EXPECT_EQ(screen.cell(3, 2).background, 1);  // the bar
    }
}

// The menu command itself on a UTF-8 locale, its title drawn by the run:
// the bars on screen are as wide as the columns the layout gives, on every
// row, and the title stands above them.
TEST_F(Layout, TheMenuCommandPadsInColumnsOnAUtf8Locale)
{
    use("C.UTF-8");
    for (const Laid& c : utf8_cases()) {
        SCOPED_TRACE(c.name);
        std::string screen_file = dir_ + "/screen.out";
        std::vector<std::string> args = {"/usr/bin/env", "LC_ALL=C.UTF-8", LIGHTBAR_BINARY, "menu", "--keys", "-",
                                         "--screen", screen_file, "--colours", "15,1,0,7", "--title", "Choix ✓"};
        args.insert(args.end(), c.items.begin(), c.items.end());
        ChildProcess child(args, ChildProcess::Input::pipe);
        child.send("\r");
        child.close_input();
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        ASSERT_EQ(end.exit_code, 0) << child.err();
        EXPECT_EQ(child.out(), c.items.front().substr(0, 1) + "\n");

        VtermScreen screen;
        screen.feed(read_file(screen_file));
        EXPECT_EQ(shown(screen, 3, 1, 8), "Choix ✓ ");
        EXPECT_EQ(screen.cell(3, 1).background, 7);
        int painted = 0;
        for (int width : c.widths)
            painted += width;
        size_t rows = 0, items = 0;
        for (const std::string& item : c.items) {
            items = item == NEXT_MENU ? 0 : items + 1;
            rows = std::max(rows, items);
        }
        for (int row = 2; row < 2 + static_cast<int>(rows); ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_EQ(painted_from(screen, 3, row), painted);
        }
        EXPECT_EQ(screen.cell(3, 2).background, 1);  // the bar
    }
}

}  // namespace
}  // namespace lightbar::cli
