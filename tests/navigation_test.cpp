// The moves of the highlight: what each move repaints and where the bar lands.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "recording_host.h"

using namespace lightbar;
using namespace lightbar::testing;

namespace {

using config_writer::ConfigText;

// Bright white on blue for the bar, light grey on black for the rest.
ConfigText coloured()
{
    // The order is the bar's text and background, then the text and background of the other items.
    // `selected` and `plain` hold the escape sequences these numbers must turn into.
    ConfigText config;
    config.colours({15, 1, 7, 0});
    return config;
}

// One menu of `items` items (texts only) at `column`, `row`.
ConfigText one_menu(long column, long row, long items)
{
    // The count goes into the text as given, so a test can pass one that is negative or too large
    // for 8 bits. The result is still a ConfigText, to which a caller can add item texts.
    ConfigText config = coloured();
    config.menus(1).menu(1, column, row, items);
    return config;
}

// Menu 1: three items at column 1 from row 2; menu 2: two items at column 21.
const std::string config = coloured()
                               .menus(2)
                               .menu(1, 1, 2, 3)
                               .item_text(1, 1, "Item 1A")
                               .item_text(1, 2, "Item 1B")
                               .item_text(1, 3, "Item 1C")
                               .menu(2, 21, 2, 2)
                               .item_text(2, 1, "Item 2A")
                               .item_text(2, 2, "Item 2B");

// What an item that is not highlighted must send. The escape sequence takes the row first, the
// reverse of the parameters here: column 1, row 2 gives "\x1b[2;1H".
std::string plain(int column, int row, const std::string& text)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[0;37m\x1b[40m" + text;
}

// The bar's blue, 1 in the configuration, is 44 in the escape sequence, and bright white is 1;37.
// The black background sent after the text keeps the blue from running on into whatever is written
// next.
std::string selected(int column, int row, const std::string& text)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[1;37m\x1b[44m" + text + "\x1b[40m";
}

// The bytes after the first paint, and where the bar ended.
struct Moves {
    std::string output;
    int16_t menu;
    int16_t item;
};

// Plays the menu twice, first without keys to learn what the first paint sends, then with them,
// and returns what the second run sent beyond that paint. The keys must only move the bar: the run
// has to end because the script ran out, not because an item was chosen.
Moves run_moves(const std::string& text, std::vector<ScriptStep> keys)
{
    std::string paint = run_menu(text, {}, {.idle_polls = 0}).screen;
    // This run has to be the last one, because `selection` is shared by all runs and is read below
    // for where these keys left the bar.
    RunRecord r = run_menu(text, std::move(keys));
    EXPECT_EQ(r.end, RunEnd::hung_up);
    EXPECT_EQ(r.screen.compare(0, paint.size(), paint), 0);
    return {r.screen.substr(paint.size()), selection.current_menu, selection.current_item};
}

// `last_move` is compared with the end of the output only, so a case of several keys need not
// spell out the moves before the last.
struct MoveCase {
    const char* name;
    std::vector<ScriptStep> keys;
    int16_t menu, item;
    std::string last_move;  // output of the last move: the item left, plain, then the item reached
};

TEST(Navigation, MovesAndWraps)
{
    // Item n of either menu is on row n + 1, so "Item 1C" is on row 4. A move sideways lands on
    // item 1 whatever item it left: from item 3 of menu 1 the bar goes to row 2 of column 21.
    const MoveCase cases[] = {
        {"up on item 1 wraps to the last", typed("\x1b[A"), 1, 3,
         plain(1, 2, "Item 1A") + selected(1, 4, "Item 1C")},
        {"down", typed("\x1b[B"), 1, 2, plain(1, 2, "Item 1A") + selected(1, 3, "Item 1B")},
        {"down on the last wraps to item 1", typed("\x1b[B\x1b[B\x1b[B"), 1, 1,
         plain(1, 4, "Item 1C") + selected(1, 2, "Item 1A")},
        {"left on menu 1 wraps to the last menu", typed("\x1b[D"), 2, 1,
         plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
        {"right on the last menu wraps to menu 1", typed("\x1b[C\x1b[C"), 1, 1,
         plain(21, 2, "Item 2A") + selected(1, 2, "Item 1A")},
        {"right from item 3 lands on item 1", typed("\x1b[B\x1b[B\x1b[C"), 2, 1,
         plain(1, 4, "Item 1C") + selected(21, 2, "Item 2A")},
        {"left from item 2 of menu 2 lands on item 1", typed("\x1b[C\x1b[B\x1b[D"), 1, 1,
         plain(21, 3, "Item 2B") + selected(1, 2, "Item 1A")},
        {"8 is up", typed("8"), 1, 3, plain(1, 2, "Item 1A") + selected(1, 4, "Item 1C")},
        {"2 is down", typed("2"), 1, 2, plain(1, 2, "Item 1A") + selected(1, 3, "Item 1B")},
        {"4 is left", typed("4"), 2, 1, plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
        {"6 is right", typed("6"), 2, 1, plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
        {"tab is right", typed("\t"), 2, 1, plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
        {"space is right", typed(" "), 2, 1, plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
        {"console up is up", {console(KEY_UP)}, 1, 3, plain(1, 2, "Item 1A") + selected(1, 4, "Item 1C")},
        {"console right is right", {console(KEY_RIGHT)}, 2, 1,
         plain(1, 2, "Item 1A") + selected(21, 2, "Item 2A")},
    };
    for (const auto& c : cases) {
        Moves m = run_moves(config, c.keys);
        EXPECT_EQ(m.menu, c.menu) << c.name;
        EXPECT_EQ(m.item, c.item) << c.name;
        // Without this check a shorter output would make the subtraction below wrap round to a
        // huge position, and substr would throw.
        ASSERT_GE(m.output.size(), c.last_move.size()) << c.name;
        EXPECT_EQ(m.output.substr(m.output.size() - c.last_move.size()), c.last_move) << c.name;
    }
}

// Compares the whole output, not just its end, so a stray repaint or a cleared screen would show.
// The bar goes from 1A to 1B, to 2A, back to 1A, and then up, which wraps to 1C: four moves, eight
// items painted.
TEST(Navigation, EachMoveRepaintsExactlyTwoItems)
{
    Moves m = run_moves(config, typed("\x1b[B\x1b[C\x1b[D8"));
    std::string expected = plain(1, 2, "Item 1A") + selected(1, 3, "Item 1B") +
                           plain(1, 3, "Item 1B") + selected(21, 2, "Item 2A") +
                           plain(21, 2, "Item 2A") + selected(1, 2, "Item 1A") +
                           plain(1, 2, "Item 1A") + selected(1, 4, "Item 1C");
    EXPECT_EQ(m.output, expected);
}

TEST(Navigation, OneMenuAndOneItemRepaintTheSameItem)
{
    std::string one = one_menu(5, 3, 1).item_text(1, 1, "Only");
    // Each arrow leads back to where it started, and the item is still painted twice, plain and
    // then selected. The order matters: the other way round the bar would vanish. In the message,
    // key + 1 skips the escape byte.
    for (const char* key : {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"}) {
        Moves m = run_moves(one, typed(key));
        EXPECT_EQ(m.output, plain(5, 3, "Only") + selected(5, 3, "Only")) << key + 1;
        EXPECT_EQ(m.menu, 1);
        EXPECT_EQ(m.item, 1);
    }
}

TEST(Navigation, EmptyMenuUsesItsEmptySlots)
{
    // Menu 2 has no items: moving into it highlights its (empty) item 1;
    // up reaches slot 0, one row above; down comes back to item 1.
    std::string text = coloured().menus(2).menu(1, 1, 5, 1).item(1, 1, "One", "O").menu(2, 30, 5, 0);
    Moves right = run_moves(text, typed("6"));
    EXPECT_EQ(right.output, plain(1, 5, "One") + selected(30, 5, ""));
    // Up from item 1 wraps to the last item, whose number is the count, here 0. The menu's first
    // row is 5, so slot 0 is on row 4.
    Moves up = run_moves(text, typed("68"));
    EXPECT_EQ(up.item, 0);
    EXPECT_EQ(up.output.substr(up.output.size() - selected(30, 4, "").size()), selected(30, 4, ""));
    Moves down = run_moves(text, typed("682"));
    EXPECT_EQ(down.item, 1);
    // Enter there hands back nothing.
    RunRecord enter = run_menu(text, typed("6\r"));
    EXPECT_TRUE(enter.keystrokes.empty());
}

TEST(Navigation, NoMenusLeftReachesSlotZeroAndRightMenuOne)
{
    std::string none = coloured().menus(0);
    // Left from menu 1 wraps to the last menu, and its number is the count, 0. Right finds no menu
    // after the first and wraps to 1.
    Moves left = run_moves(none, typed("4"));
    EXPECT_EQ(left.menu, 0);
    EXPECT_EQ(left.item, 1);
    Moves right = run_moves(none, typed("6"));
    EXPECT_EQ(right.menu, 1);
}

// Negative counts would take the bar below slot 0; they are held at 0, so a
// negative count behaves exactly like a count of 0.
TEST(Navigation, NegativeCountsBehaveAsZero)
{
    // Pairs of left and up keys push on after the bar has reached slot 0, where a negative count
    // could lead it further down. The last two keys then lead back.
    const std::vector<std::string> keys = {"4", "4", "8", "8", "\x1b[A", "\x1b[D", "6", "2"};
    struct Pair {
        const char* name;
        std::string negative, zero;
    } pairs[] = {
        {"menus -3", coloured().menus(-3), coloured().menus(0)},
        {"menus -32768", coloured().menus(-32768), coloured().menus(0)},
        {"item count -1", one_menu(3, 4, -1).item_text(1, 1, "x"), one_menu(3, 4, 0).item_text(1, 1, "x")},
        {"item count 200 (-56 in 8 bits)", one_menu(3, 4, 200), one_menu(3, 4, 0)},
    };
    for (const auto& p : pairs) {
        std::string typed_so_far;
        // Plays every beginning of the key sequence from the start, one key longer each time, so
        // the first failure names the key at which the two configurations part.
        for (size_t n = 0; n < keys.size(); ++n) {
            typed_so_far += keys[n];
            Moves negative = run_moves(p.negative, typed(typed_so_far));
            EXPECT_GE(negative.menu, 0) << p.name;
            EXPECT_GE(negative.item, 0) << p.name;
            Moves zero = run_moves(p.zero, typed(typed_so_far));
            EXPECT_EQ(negative.output, zero.output) << p.name << " after " << n + 1 << " keys";
        }
    }
}

}  // namespace
