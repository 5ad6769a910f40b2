// `check` on texts of many-byte characters, in-process on the locale each
// test sets: lengths in bytes and columns, the part kept shown as text, a
// cut inside a character named; item widths in columns.  On the C locale
// the findings are what they always were.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "menu/config_writer.h"
#include "menutools/check_report.h"
#include "menutools/config_check.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

// Repeats a whole string, which std::string(count, char) cannot do for a character of several
// bytes, such as "中", or for a letter with its combining mark. A count of 0 gives an empty string.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// One menu of one item, its text on line 9, at `column`, row 2.
std::string one_item(const std::string& text, int column = 3)
{
    // Quoting lets the text hold blanks, backslashes, control and invalid bytes and still reach
    // the checker as the same bytes, which the lengths in the cases count on.
    return "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = " +
           std::to_string(column) + "\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = " + config_writer::quoted_value(text) +
           "\nkey1_A = a\n";
}

struct Case {
    const char* name;
    std::string text;
    // Where the item starts: 3 leaves room for all 35 bytes that can be shown, 75 leaves only
    // columns 75 to 80.
    int column;
    std::vector<std::string> findings;  // each after "FILE"
    std::string summary;
};

class CheckOnLocale : public ::testing::Test {
protected:
    // Sets only LC_CTYPE, the category that says how bytes make characters. Call it before
    // expect_reports: the checker runs in this process and so under this locale.
    void use(const char* locale)
    {
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale << " is not on this machine";
    }
    // The locale belongs to the whole process, so it is put back after each test, also after one
    // that ended on a failed assertion. "C" is the locale a program starts with.
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

    void expect_reports(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TempFile file(one_item(c.text, c.column));
            std::vector<menutools::Diagnostic> diagnostics;
            std::string error;
            ASSERT_TRUE(menutools::check_config(file.path(), diagnostics, error)) << error;
            std::string report;
            for (const std::string& line : c.findings)
                report += file.path() + line + "\n";
            // The whole text is compared, so a finding that the case does not list fails it as
            // well.
            EXPECT_EQ(menutools::check_report(file.path(), diagnostics), report + c.summary + "\n");
        }
    }
};

// 43 bytes in 32 columns. The first 25 characters, up to the blank before the last word, take 34
// bytes, so a limit of 35 keeps just the first byte, 0xC3, of the next letter.
const std::string RESUME = "Résumé ✓ — déjà vu, très élégant";

// The limit of 35 is in bytes, the screen's edge in columns. Twelve times "中" is 36 bytes and 24
// columns: 11 whole characters take 33 bytes, and 2 bytes of the last are left. Seventeen times
// "é" is 34 bytes, so "x" fills the limit, "y" is lost and no character is cut. From column 75,
// three wide characters end at 80 and four at 82.
TEST_F(CheckOnLocale, Utf8TextsInBytesAndColumns)
{
    use("C.UTF-8");
    expect_reports({
        {"accented Latin, a check mark and a dash, cut inside a letter", RESUME, 3,
         {":9: warning: menu1_A is 43 bytes (32 columns) long: only the first 35 bytes are shown, "
          "\"Résumé ✓ — déjà vu, très \\xC3\"",
          ":9: warning: menu1_A: the text is cut inside \"é\": the terminal shows a replacement character"},
         "0 errors, 2 warnings"},
        {"cut after the first byte of a check mark", repeat("a", 34) + "✓", 3,
         {":9: warning: menu1_A is 37 bytes (35 columns) long: only the first 35 bytes are shown, \"" +
              repeat("a", 34) + "\\xE2\"",
          ":9: warning: menu1_A: the text is cut inside \"✓\": the terminal shows a replacement character"},
         "0 errors, 2 warnings"},
        {"cut inside a wide character", repeat("中", 12), 3,
         {":9: warning: menu1_A is 36 bytes (24 columns) long: only the first 35 bytes are shown, \"" +
              repeat("中", 11) + "\\xE4\\xB8\"",
          ":9: warning: menu1_A: the text is cut inside \"中\": the terminal shows a replacement character"},
         "0 errors, 2 warnings"},
        {"cut inside a combining mark", repeat("e\u0301", 12), 3,
         {":9: warning: menu1_A is 36 bytes (12 columns) long: only the first 35 bytes are shown, \"" +
              repeat("e\u0301", 11) + "e\\xCC\"",
          ":9: warning: menu1_A: the text is cut inside \"\u0301\": the terminal shows a replacement character"},
         "0 errors, 2 warnings"},
        {"cut between two characters", repeat("é", 17) + "xy", 3,
         {":9: warning: menu1_A is 36 bytes (19 columns) long: only the first 35 bytes are shown, \"" +
              repeat("é", 17) + "x\""},
         "0 errors, 1 warning"},
        {"35 bytes are read whole", repeat("é", 17) + "x", 3, {}, "0 errors, 0 warnings"},
        {"an ASCII text: its characters are its bytes", repeat("a", 36), 3,
         {":9: warning: menu1_A is 36 characters long: only the first 35 are shown, \"" + repeat("a", 35) + "\""},
         "0 errors, 1 warning"},
        {"control bytes, backslashes and invalid bytes stay escaped", "\x01" + repeat("ü", 15) + "\\\xff" + "zzz", 3,
         {":9: warning: menu1_A is 36 bytes (21 columns) long: only the first 35 bytes are shown, \"\\x01" +
              repeat("ü", 15) + "\\x5C\\xFFzz\"",
          ":9: warning: menu1_A holds control characters: what the terminal makes of them is not checked here"},
         "0 errors, 2 warnings"},
        {"a wide text that fits in columns", "中文中", 75, {}, "0 errors, 0 warnings"},
        {"a wide text past column 80, in columns", "中文中文", 75,
         {":9: error: menu1_A (row 2, columns 75 to 82) is off the 80x25 screen: it runs past column 80"},
         "1 error, 0 warnings"},
    });
}

// Here a byte is a character and a column, so the 9 bytes of "中文中" run from column 75 to 83, while
// in UTF-8 the same text fits. Bytes outside ASCII are shown as escapes, and there is no finding
// about a cut inside a character.
TEST_F(CheckOnLocale, TheCLocaleCountsBytesAsItAlwaysDid)
{
    use("C");
    expect_reports({
        {"the same long text", RESUME, 3,
         {":9: warning: menu1_A is 43 characters long: only the first 35 are shown, \"R\\xC3\\xA9sum\\xC3\\xA9 "
          "\\xE2\\x9C\\x93 \\xE2\\x80\\x94 d\\xC3\\xA9j\\xC3\\xA0 vu, tr\\xC3\\xA8s \\xC3\""},
         "0 errors, 1 warning"},
        {"the same wide text past column 80, in bytes", "中文中", 75,
         {":9: error: menu1_A (row 2, columns 75 to 83) is off the 80x25 screen: it runs past column 80"},
         "1 error, 0 warnings"},
    });
}

}  // namespace
}  // namespace lightbar::testing
