// Terminal output: the colour and cursor sequences and the item paints.
#include <gtest/gtest.h>

#include <cstring>

#include "menu/menu_table.h"
#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"
#include "screen/screen.h"

using namespace lightbar;

namespace {

// Binds a host whose output is a recorder, so that tests compare the exact bytes sent. Members are
// destroyed in reverse order: bound goes while host, output and keys still exist.
class ScreenTest : public ::testing::Test {
protected:
    struct Recorder : Output {
        void write(std::string_view bytes) override { bytes_.append(bytes); }
        std::string bytes_;
    } output;
    ScriptedKeys keys{{}};
    HostServices host{output, keys};
    ScopedHost bound{host};

    // The tests write to colours, selection and menu_table, which outlive the fixture; the reset
    // keeps one test's menus out of the next.
    void SetUp() override { reset_plugin_state(); }

    // Empties the record, so each check sees just the bytes sent since the one before.
    std::string sent()
    {
        std::string bytes = output.bytes_;
        output.bytes_.clear();
        return bytes;
    }

    // One menu at column 5 whose first item is on row 3, two items.
    void two_items()
    {
        colours = {15, 1, 7, 0};
        selection = {1, 1, 1};
        menu_table.column[1] = 5;
        // Item n stands on row_base + n: "First" on 2 + 1 = 3, "Second" on 4.
        menu_table.row_base[1] = 2;
        menu_table.item_count[1] = 2;
        std::strcpy(menu_table.item_text[1][1], "First");
        std::strcpy(menu_table.item_text[1][2], "Second");
    }
};

TEST_F(ScreenTest, ColourTables)
{
    // PC colour 1 is blue (34) and 4 is red (31). The leading "0;" or "1;" sets intensity, and
    // "0;" also resets the background, so a foreground has to go out before its background.
    const char* foreground[16] = {"[0;30m", "[0;34m", "[0;32m", "[0;36m", "[0;31m", "[0;35m", "[0;33m", "[0;37m",
                                  "[1;30m", "[1;34m", "[1;32m", "[1;36m", "[1;31m", "[1;35m", "[1;33m", "[1;37m"};
    const char* background[8] = {"[40m", "[44m", "[42m", "[46m", "[41m", "[45m", "[43m", "[47m"};
    for (int16_t n = 0; n < 16; ++n) {
        set_foreground(n);
        EXPECT_EQ(sent(), std::string("\x1b") + foreground[n]) << n;
    }
    for (int16_t n = 0; n < 8; ++n) {
        set_background(n);
        EXPECT_EQ(sent(), std::string("\x1b") + background[n]) << n;
    }
    // 256 would pass for colour 0 if it were cut to a byte.
    for (int16_t n : {16, -1, 256, 0x7FFF, -32768}) {
        set_foreground(n);
        EXPECT_EQ(sent(), "") << n;
    }
    for (int16_t n : {8, -1, 256}) {
        set_background(n);
        EXPECT_EQ(sent(), "") << n;
    }
}

TEST_F(ScreenTest, CursorCarriesTheRowFirst)
{
    struct {
        int16_t column, row;
        const char* bytes;
    } cases[] = {
        {10, 5, "\x1b[5;10H"}, {1, 1, "\x1b[1;1H"}, {0, -1, "\x1b[-1;0H"}, {-32768, 32767, "\x1b[32767;-32768H"},
    };
    // Coordinates go out as given, zero and negative ones included.
    for (const auto& c : cases) {
        move_cursor(c.column, c.row);
        EXPECT_EQ(sent(), c.bytes);
    }
}

TEST_F(ScreenTest, DrawMenusAndSingleItems)
{
    two_items();
    draw_menus();
    EXPECT_EQ(sent(), "\x1b[3;5H\x1b[1;37m\x1b[44mFirst\x1b[4;5H\x1b[0;37m\x1b[40mSecond");
    // Item 1 is still the current one here; plain drawing does not look at the selection.
    draw_item_plain(1, 1);
    EXPECT_EQ(sent(), "\x1b[3;5H\x1b[0;37m\x1b[40mFirst");
    // Ends by setting the background back to black, which draw_menus() does not do after its
    // selected item.
    draw_item_selected(1, 2);
    EXPECT_EQ(sent(), "\x1b[4;5H\x1b[1;37m\x1b[44mSecond\x1b[40m");
}

TEST_F(ScreenTest, DrawMenusEdgeCases)
{
    two_items();
    selection.current_item = 3;  // beyond the count: nothing highlighted
    draw_menus();
    EXPECT_EQ(sent(), "\x1b[3;5H\x1b[0;37m\x1b[40mFirst\x1b[4;5H\x1b[0;37m\x1b[40mSecond");
    for (int16_t count : {0, -1}) {
        selection.menu_count = count;
        draw_menus();
        EXPECT_EQ(sent(), "") << count;
    }
    // A menu with no items draws nothing; the next menu is drawn as usual.
    selection = {1, 1, 2};
    menu_table.item_count[1] = 0;
    menu_table.column[2] = 9;
    menu_table.row_base[2] = 0;
    menu_table.item_count[2] = 1;
    std::strcpy(menu_table.item_text[2][1], "Two");
    draw_menus();
    // The current item is 1, but of menu 1, so item 1 of menu 2 stays plain.
    EXPECT_EQ(sent(), "\x1b[1;9H\x1b[0;37m\x1b[40mTwo");
}

TEST_F(ScreenTest, ColourCombinations)
{
    set_foreground(3);
    // 9 is no background colour: it sends nothing and leaves the foreground sequence as it was.
    set_background(9);
    EXPECT_EQ(sent(), "\x1b[0;36m");
    set_foreground(11);
    set_background(9);
    EXPECT_EQ(sent(), "\x1b[1;36m");
    set_foreground(0);
    set_background(0);
    EXPECT_EQ(sent(), "\x1b[0;30m\x1b[40m");
}

TEST_F(ScreenTest, PercentInATextIsShown)
{
    two_items();
    // Used as a printf format, this text would ask for arguments nobody passes.
    std::strcpy(menu_table.item_text[1][1], "100% %s %d");
    draw_item_plain(1, 1);
    EXPECT_EQ(sent(), "\x1b[3;5H\x1b[0;37m\x1b[40m100% %s %d");
}

}  // namespace
