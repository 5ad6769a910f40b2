// Text measured in terminal columns under a UTF-8 locale and in bytes under
// the C locale; where a cut by bytes falls; whether the menus fit the
// terminal; texts quoted as a terminal shows them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screenmodel/terminal_fit.h"
#include "screenmodel/text_width.h"

namespace lightbar::screenmodel {
namespace {

// The character type of the test, set for one test and put back after it.
class CharacterType : public ::testing::Test {
protected:
    void use(const char* locale)
    {
        // setlocale returns null and changes nothing when the locale is not installed; the message
        // then names the locale that is missing.
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale << " is not on this machine";
    }
    // The locale belongs to the whole process, so it is put back even when a test ended in a fatal
    // failure; GoogleTest runs TearDown then too.
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

struct Measured {
    const char* name;
    std::string text;
    size_t columns;
};

TEST_F(CharacterType, ColumnsUnderUtf8)
{
    // Comes before any measuring, because the result depends on the character type in force at the
    // time of the call.
    use("C.UTF-8");
    EXPECT_TRUE(utf8_in_force());
    // A wide character counts 2 and a combining mark 0, so e, mark, t, e, mark makes 3. Bytes that
    // form no valid character count 1 each: "ok" and two bytes of a cut check mark make 4, and the
    // three bytes of a surrogate make 3.
    const Measured cases[] = {
        {"ASCII", "Quit", 4},
        {"accented Latin", "Café", 4},
        {"17 accented letters in 34 bytes", "ééééééééééééééééé", 17},
        {"check mark", "Done ✓", 6},
        {"CJK wide characters", "中文", 4},
        {"a combining mark takes no column", "e\u0301te\u0301", 3},
        {"an invalid byte is one column", "a\xff" "b", 3},
        {"a lone continuation byte is one column", "\x80", 1},
        {"a character cut off by the end is a column a byte", "ok\xe2\x9c", 4},
        {"a surrogate's bytes are a column each", "\xed\xa0\x80", 3},
        {"an overlong form's bytes are a column each", "\xc0\xaf", 2},
        {"a control byte counts one, as a byte does today", "a\tb\x1b", 4},
        {"empty", "", 0},
    };
    for (const Measured& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_columns(c.text), c.columns);
    }
}

TEST_F(CharacterType, BytesUnderTheCLocale)
{
    use("C");
    EXPECT_FALSE(utf8_in_force());
    // The same kinds of text, now a column a byte: "Café" is 3 + 2 = 5, "Done ✓" is 5 + 3 = 8, and
    // a combining mark, which took no column under UTF-8, adds its two bytes.
    const Measured cases[] = {
        {"accented Latin", "Café", 5},
        {"check mark", "Done ✓", 8},
        {"CJK wide characters", "中文", 6},
        {"combining mark", "e\u0301", 3},
        {"invalid byte", "a\xff", 2},
    };
    for (const Measured& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_columns(c.text), c.columns);
    }
}

struct Cut {
    const char* name;
    std::string text;
    // Where the cut falls, counted in bytes from the start; it may lie past the end of the text.
    size_t bytes;
    std::string inside;  // the character the cut falls inside
    std::string kept;    // the whole characters within the cut
};

TEST_F(CharacterType, CutsUnderUtf8)
{
    use("C.UTF-8");
    // The first 34 bytes end with the space before "élégant". Its first letter takes bytes 35 and
    // 36, so a cut at 35 splits it and 34 bytes are kept.
    const std::string resume = "Résumé ✓ — déjà vu, très élégant";
    // An empty `inside` means that the cut falls between two characters. Bytes that form no valid
    // character stand each for themselves, so a cut between them splits nothing. A combining mark
    // is a character of its own here, although it takes no column.
    const Cut cases[] = {
        {"inside a two-byte letter", "Résumé", 2, "é", "R"},
        {"after it", "Résumé", 3, "", "Ré"},
        {"after the first byte of a check mark", "✓!", 1, "✓", ""},
        {"after its second byte", "✓!", 2, "✓", ""},
        {"after the whole of it", "✓!", 3, "", "✓"},
        {"inside a wide character", "中文", 5, "文", "中"},
        {"before a combining mark: a character of its own", "e\u0301x", 1, "", "e"},
        {"inside the combining mark", "e\u0301x", 2, "\u0301", "e"},
        {"at 35 bytes of a long text", resume, 35, "é", resume.substr(0, 34)},
        {"between invalid bytes", "\xe2\x9c\xff", 1, "", "\xe2"},
        {"at the start", "é", 0, "", ""},
        {"at the end", "é", 2, "", "é"},
        {"past the end", "é", 10, "", "é"},
    };
    for (const Cut& c : cases) {
        SCOPED_TRACE(c.name);
        // The two results belong together: where a character is split, the kept text ends just
        // before it. A cut at 2 in "Résumé" falls inside the "é" that starts at byte 1, which
        // leaves "R".
        EXPECT_EQ(std::string(character_cut_by(c.text, c.bytes)), c.inside);
        EXPECT_EQ(std::string(whole_characters_within(c.text, c.bytes)), c.kept);
    }
}

TEST_F(CharacterType, CutsUnderTheCLocaleFallBetweenBytes)
{
    use("C");
    // Each byte is a character here, so no cut can fall inside one, and the kept text may end in
    // half of what UTF-8 would call a letter.
    EXPECT_EQ(std::string(character_cut_by("Résumé", 2)), "");
    EXPECT_EQ(std::string(whole_characters_within("Résumé", 2)), "R\xc3");
}

TEST_F(CharacterType, QuotedAsATerminalShowsIt)
{
    struct Case {
        const char* name;
        std::string text;
        std::string utf8;  // on a UTF-8 locale
        std::string c;     // on the C locale
    };
    // Printable characters stay as they are where the locale can show them. Controls are written
    // as \xHH in both locales, and so is the C1 control U+0085, although its two bytes are valid
    // UTF-8. A backslash becomes \x5C, so one in the text cannot be taken for the start of such an
    // escape.
    const Case cases[] = {
        {"accented Latin, a check mark, a wide character", "Café ✓ 中",
         "\"Café ✓ 中\"", "\"Caf\\xC3\\xA9 \\xE2\\x9C\\x93 \\xE4\\xB8\\xAD\""},
        {"a combining mark", "e\u0301", "\"e\u0301\"", "\"e\\xCC\\x81\""},
        {"controls, a C1 control and a backslash", "\x1b[\t\u0085\\", "\"\\x1B[\\x09\\xC2\\x85\\x5C\"",
         "\"\\x1B[\\x09\\xC2\\x85\\x5C\""},
        {"a character cut off, an invalid byte", "a\xe2\x9c\xff", "\"a\\xE2\\x9C\\xFF\"",
         "\"a\\xE2\\x9C\\xFF\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both locales are tried on the same text in turn, since the quoting follows the one in
        // force at each call.
        use("C.UTF-8");
        EXPECT_EQ(quoted_as_shown(c.text), c.utf8);
        use("C");
        EXPECT_EQ(quoted_as_shown(c.text), c.c);
    }
}

TEST(TerminalFit, TheMenusAgainstTheTerminalSize)
{
    struct Case {
        const char* name;
        CellSize needed;
        CellSize terminal;
        std::string problem;
    };
    // An empty problem means that nothing is to be reported. The limit itself still fits: 80
    // columns needed on 80 pass, 81 do not. A zero in either direction turns the whole check off,
    // so 62 × 8 on 40 × 0 gives no problem although 62 is more than 40.
    const Case cases[] = {
        {"too narrow and too low", {62, 8}, {40, 10}, "the menus need 62 × 8; this terminal is 40 × 10"},
        {"one column too narrow", {81, 25}, {80, 25}, "the menus need 81 × 25; this terminal is 80 × 25"},
        {"one row too low", {80, 26}, {80, 25}, "the menus need 80 × 26; this terminal is 80 × 25"},
        {"exactly the size", {80, 25}, {80, 25}, ""},
        {"well inside", {62, 8}, {132, 50}, ""},
        {"a size the terminal does not report", {62, 8}, {0, 0}, ""},
        {"a width the terminal does not report", {62, 8}, {0, 5}, ""},
        {"a height the terminal does not report", {62, 8}, {40, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_fit_problem(c.needed, c.terminal), c.problem);
    }
}

// A menu table as the plug-in stores one: each menu's column, the row
// above its first item, and its texts.
struct StoredMenu {
    int column, row_base;
    std::vector<std::string> texts;
};

MenuTable table_of(const std::vector<StoredMenu>& menus)
{
    MenuTable table;
    // Menus and items are stored from index 1, so entry 0 stays zero. The zeros also end each item
    // text, since the copy below fills at most ITEM_TEXT_SIZE - 1 bytes and strncpy adds no
    // terminator to a text that long.
    std::memset(&table, 0, sizeof table);
    for (size_t m = 0; m < menus.size(); ++m) {
        // The table keeps these as 8-bit numbers, so columns, rows and counts given to this helper
        // must not exceed 127.
        table.column[m + 1] = static_cast<int8_t>(menus[m].column);
        table.row_base[m + 1] = static_cast<int8_t>(menus[m].row_base);
        table.item_count[m + 1] = static_cast<int8_t>(menus[m].texts.size());
        for (size_t j = 0; j < menus[m].texts.size(); ++j)
            std::strncpy(table.item_text[m + 1][j + 1], menus[m].texts[j].c_str(), ITEM_TEXT_SIZE - 1);
    }
    return table;
}

TEST_F(CharacterType, WhereTheMenusOfATableReach)
{
    // The reach is the last cell drawn, not the one after it: 8 columns from column 60 end at 60 +
    // 8 - 1 = 67, and 11 bytes end at 70. The row is row_base plus the item's number, 9 + 1 = 10
    // for the third menu.
    const MenuTable table = table_of({
        {3, 1, {" Open ", " Save as "}},
        {12, 1, {" 中文字 ", "", ""}},  // empty texts draw nothing
        {60, 9, {" Café ✓ "}},
    });
    struct Case {
        const char* locale;
        int menu_count;
        int columns, rows;
    };
    const Case cases[] = {
        {"C.UTF-8", 3, 67, 10},  // " Café ✓ " is 8 columns from 60
        {"C", 3, 70, 10},        // 11 bytes
        {"C.UTF-8", 2, 19, 3},   // " 中文字 " is 8 columns from 12; row 2 of menu 1 is the lowest drawn
        {"C", 2, 22, 3},
        {"C", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ", " + std::to_string(c.menu_count) + " menus");
        use(c.locale);
        // Menus beyond menu_count are left out although the table holds them. With 2, the third
        // menu no longer counts, and the empty texts of the second, which would lie in rows 3 and
        // 4, do not push the reach past row 3.
        CellSize reach = menus_reach(table, c.menu_count);
        EXPECT_EQ(reach.columns, c.columns);
        EXPECT_EQ(reach.rows, c.rows);
    }
}

TEST(UserCharacterType, AdoptsLcCtypeAndLeavesNumbersAlone)
{
    // The environment names a character type and a numeric category; only
    // the first is taken.
    unsetenv("LC_ALL");
    // LC_ALL takes precedence over the single categories, so this setting counts only once LC_ALL
    // is out of the environment.
    setenv("LC_CTYPE", "C.UTF-8", 1);
    setenv("LC_NUMERIC", "C.UTF-8", 1);
    ASSERT_TRUE(adopt_user_character_type());
    EXPECT_TRUE(utf8_in_force());
    // Called with a null pointer, setlocale changes nothing and names the locale in force. Staying
    // on "C" keeps the decimal point a point when numbers are read and written.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    setenv("LC_CTYPE", "xx_NO.SUCH-LOCALE", 1);
    EXPECT_FALSE(adopt_user_character_type());
    EXPECT_TRUE(utf8_in_force());  // what was in force stays
    // This test does not use the fixture above, so it puts the character type back itself.
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LC_CTYPE");
    unsetenv("LC_NUMERIC");
}

}  // namespace
}  // namespace lightbar::screenmodel
