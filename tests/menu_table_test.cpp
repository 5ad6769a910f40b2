// Loading the configuration: the keys read, their order, bounds and 8-bit storage.
#include <gtest/gtest.h>

#include "menu/config_keys.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "platform/config_reader.h"
#include "recording_host.h"

using namespace lightbar;
using namespace lightbar::testing;
using namespace lightbar::config_writer;

namespace {

// The key names read, in order.
std::vector<std::string> keys_read(const std::string& text)
{
    // The full qualification names the harness's function, which takes the recorded calls; the one
    // defined here takes the configuration text.
    return lightbar::testing::keys_read(run_menu(text, {}, {.idle_polls = 0}).calls);
}

// Run only for its effect on the globals menu_table, selection and colours, which the tests read
// afterwards. They are shared between tests, so a check must follow its own run.
void load(const std::string& text) { run_menu(text, {}, {.idle_polls = 0}); }

TEST(LoadMenuTable, KeysInOrder)
{
    // The colours come first, then the menu count, then column, row and item count per menu,
    // followed by a text and hotkey pair per item. Menu 2 has no items, so nothing follows
    // menu2items.
    std::vector<std::string> expected = {"foretag", "backtag", "foreuntag", "backuntag", "menus",
                                         "menux1", "menuy1", "menu1items", "menu1_A", "key1_A",
                                         "menux2", "menuy2", "menu2items"};
    ConfigText config;
    // No colour, column or row is written here, yet their keys are expected above: a key is asked
    // for even when the text lacks it.
    config.menus(2).number(items_key(1), 1).number(items_key(2), 0);
    EXPECT_EQ(keys_read(config), expected);
}

TEST(LoadMenuTable, ItemTextsReadWithThirtyFiveAndNumbersWithFive)
{
    ConfigText config;
    // Both values exceed their limit, 50 characters against 35 and six digits against five, so
    // that the cut shows.
    config.menus(1).number(items_key(1), 1).item_text(1, 1, std::string(50, 'x')).number(KEY_FORETAG, 123456);
    RunRecord r = run_menu(config, {}, {.idle_polls = 0});
    auto reads = calls_of(r.calls, ServiceKind::read_config);
    // Stops the test before reads[8] could run past the end; one menu with one item gives 5 + 3 +
    // 2 = 10 reads.
    ASSERT_GT(reads.size(), 8u);
    EXPECT_EQ(reads[0], ServiceCall::of(ServiceKind::read_config, "foretag", "12345", VALUE_MOST));
    EXPECT_EQ(reads[8], ServiceCall::of(ServiceKind::read_config, "menu1_A", std::string(35, 'x'), ITEM_TEXT_MOST));
    EXPECT_EQ(std::string(menu_table.item_text[1][1]), std::string(35, 'x'));
    EXPECT_EQ(colours.foretag, 12345);
}

TEST(LoadMenuTable, MenuCountBounds)
{
    struct {
        const char* value;
        int16_t count;
        // Four colours and the menu count make 5 reads, and each menu adds 3 as no items are
        // configured: nine menus give 32.
        size_t reads;
    } cases[] = {
        {"12", 9, 5 + 9 * 3}, {"9", 9, 5 + 9 * 3}, {"1", 1, 8}, {"0", 0, 5}, {"-4", 0, 5}, {"", 0, 5},
    };
    for (const auto& c : cases) {
        // This run also sets the menu_count checked on the next line, so the two must stay in this
        // order.
        EXPECT_EQ(keys_read(ConfigText().entry(KEY_MENUS, c.value)).size(), c.reads) << c.value;
        EXPECT_EQ(selection.menu_count, c.count) << c.value;
    }
    auto nine = keys_read(ConfigText().menus(12));
    EXPECT_EQ(nine.back(), "menu9items");
}

TEST(LoadMenuTable, ItemCountBoundsAndEightBitStorage)
{
    // The count is cut to a signed byte before its bounds apply: 300 becomes 44 and is held to 23,
    // while 255 becomes -1 and counts as 0.
    struct {
        const char* value;
        int8_t count;
    } cases[] = {
        {"23", 23}, {"24", 23}, {"300", 23}, {"256", 0}, {"255", 0}, {"-1", 0}, {"2", 2},
    };
    for (const auto& c : cases) {
        auto keys = keys_read(ConfigText().menus(1).entry(items_key(1), c.value));
        EXPECT_EQ(menu_table.item_count[1], c.count) << c.value;
        EXPECT_EQ(keys.size(), 8u + 2u * static_cast<size_t>(c.count)) << c.value;
    }
    auto full = keys_read(ConfigText().menus(1).number(items_key(1), 23));
    EXPECT_EQ(full[8], "menu1_A");
    EXPECT_EQ(full[9], "key1_A");
    // Items are lettered from A, so the 23rd and last is W.
    EXPECT_EQ(full[full.size() - 2], "menu1_W");
    EXPECT_EQ(full.back(), "key1_W");
}

TEST(LoadMenuTable, ColumnsRowsAndColours)
{
    // Both are kept as signed bytes, the row less one: column 200 becomes -56, and row -128
    // becomes -129, which wraps to 127.
    struct {
        const char* menux;
        const char* menuy;
        int8_t column, row_base;
    } cases[] = {
        {"10", "5", 10, 4}, {"200", "0", -56, -1}, {"-3", "-128", -3, 127}, {"256", "1", 0, 0},
    };
    for (const auto& c : cases) {
        load(ConfigText().menus(1).entry(column_key(1), c.menux).entry(row_key(1), c.menuy));
        EXPECT_EQ(menu_table.column[1], c.column) << c.menux;
        EXPECT_EQ(menu_table.row_base[1], c.row_base) << c.menuy;
    }
    load(ConfigText().colours({300, -1, 7, 99999}));
    EXPECT_EQ(colours.foretag, 300);
    EXPECT_EQ(colours.backtag, -1);
    EXPECT_EQ(colours.foreuntag, 7);
    // Five digits are read uncut; 99999 - 65536 is 34463, still above 32767, so the cast gives
    // -31073.
    EXPECT_EQ(colours.backuntag, static_cast<int16_t>(99999 - 65536));  // wraps to 16 bits
}

TEST(LoadMenuTable, HotkeyIsTheFirstCharacter)
{
    load(ConfigText().menus(1).number(items_key(1), 4).hotkey(1, 1, "Quit").hotkey(1, 2, "12").hotkey(1, 3, "").hotkey(
        1, 4, "\xE9"));
    EXPECT_EQ(menu_table.hotkey[1][1], 'Q');
    EXPECT_EQ(menu_table.hotkey[1][2], '1');
    EXPECT_EQ(menu_table.hotkey[1][3], 0);
    // The byte must be held unsigned: as a signed char it would compare as -23 and not 233.
    EXPECT_EQ(menu_table.hotkey[1][4], 0xE9);
}

TEST(LoadMenuTable, SlotsNotLoadedStayEmpty)
{
    ConfigText config;
    // With one menu of one item, all that the next line adds lies beyond the counts and must not
    // be loaded.
    config.menus(1).number(items_key(1), 1).item(1, 1, "x", "x");
    config.item_text(2, 1, "ghost").hotkey(1, 2, "y").number(column_key(2), 7);
    load(config);
    EXPECT_EQ(menu_table.item_text[2][1][0], 0);
    EXPECT_EQ(menu_table.hotkey[1][2], 0);
    EXPECT_EQ(menu_table.column[2], 0);
    EXPECT_EQ(menu_table.item_text[1][0][0], 0);
}

}  // namespace

namespace {

// The writer's names are the names the plug-in reads, and every value it
// writes reads back byte for byte.
TEST(ConfigWriter, NamesAreThePlugInsAndValuesReadBackAsWritten)
{
    ConfigText config;
    config.menus(1).menu(1, 5, 3, 2).item(1, 1, "One", "o").item(1, 2, "Two", "t");
    std::vector<std::string> written;
    ConfigFile file;
    file.parse(config.text());
    for (const ConfigEntry& entry : file.entries())
        written.push_back(entry.name);
    std::vector<std::string> read = lightbar::testing::keys_read(run_menu(config, {}, {.idle_polls = 0}).calls);
    // Relies on the colours being read first; the comparison below then covers order as well as
    // names.
    read.erase(read.begin(), read.begin() + 4);  // the colours, not written here
    EXPECT_EQ(written, read);

    // Starts at 1, so NUL is left out, but quotes, backslashes and line ends are in.
    std::string every_byte;
    for (int c = 1; c < 256; ++c)
        every_byte += static_cast<char>(c);
    // A fresh object, so that entries and problems of the first parse cannot affect the checks
    // below.
    file = ConfigFile();
    file.parse(ConfigText().quoted("all", every_byte).quoted("edges", " \"\\ ").text());
    ASSERT_NE(file.find("all"), nullptr);
    EXPECT_EQ(file.find("all")->value, every_byte);
    ASSERT_NE(file.find("edges"), nullptr);
    EXPECT_EQ(file.find("edges")->value, " \"\\ ");
    EXPECT_TRUE(file.problems().empty());
}

}  // namespace
