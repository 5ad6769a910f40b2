// The screen model behind `preview --svg` against a real terminal emulator:
// fed the same bytes, both must show the same characters in the same
// colours, cell by cell.  And the code page 437 translation.
#include <gtest/gtest.h>

#include "menu/config_writer.h"
#include "terminal/charset.h"
#include "menutools/first_screen.h"
#include "screenmodel/screen_model.h"
#include "menutools/svg.h"
#include "platform/scripted_keys.h"
#include "screen_fixtures.h"
#include "vterm_screen.h"

namespace lightbar::testing {
namespace {

using screenmodel::ScreenModel;

// Gathers each write in order into one string, so a test compares the whole stream and not how it
// was divided into calls.
class KeptOutput : public Output {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

// Everything the plug-in sends for `config` while it is given `keys`.
std::string plugin_bytes(const std::string& config, const std::string& keys)
{
    // Stays in scope until the run is over, because both the host and the plug-in are given the
    // file by its path.
    TempFile file(config);
    KeptOutput output;
    ScriptedKeys script(typed(keys), 0);
    HostServices host(output, script);
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
    // returns a string.
    EXPECT_TRUE(host.open_config(file.path(), error)) << error;
    // Many runs share one test process, so the reset has to come before each run; otherwise a case
    // could depend on the cases before it.
    reset_plugin_state();
    // The argument list takes pointers to writable characters, hence a copy of the path. As for
    // main, the list ends in a null pointer that the count of 2 leaves out.
    std::string name = file.path();
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    run_plugin(host, 2, argv);
    return output.bytes_;
}

// Feeds the same bytes to the model and to the emulator, then walks the screen cell by cell. There
// is no expected picture: agreement with the emulator is the whole check, so a test that must pin
// certain characters has to do so itself.
void expect_same_screen(const std::string& bytes)
{
    ScreenModel model;
    model.feed(bytes);
    VtermScreen terminal;
    terminal.feed(bytes);
    // Rows and columns count from 1 in both screens, as in the cursor sequences.
    for (int row = 1; row <= screenmodel::SCREEN_ROWS; ++row) {
        for (int column = 1; column <= screenmodel::SCREEN_COLUMNS; ++column) {
            SeenCell seen = terminal.cell(column, row);
            const screenmodel::Cell& modelled = model.cell(column, row);
            std::string character;
            // The model holds a code point and the emulator gives UTF-8 text, so the code point is
            // encoded before the two are compared.
            terminal::append_utf8(character, modelled.character);
            // Fatal, so that one shifted character stops the walk at the first wrong cell instead
            // of failing for each cell after it. It leaves this function alone; the caller's loop
            // goes on to its next case.
            ASSERT_EQ(character, seen.text) << "column " << column << ", row " << row << " of " << visible(bytes);
            // The colour of a blank cell cannot be seen, except its background.
            if (seen.text != " ") {
                ASSERT_EQ(modelled.foreground, seen.foreground)
                    << "column " << column << ", row " << row << " of " << visible(bytes);
            }
            ASSERT_EQ(modelled.background, seen.background)
                << "column " << column << ", row " << row << " of " << visible(bytes);
        }
    }
    // A cursor in the wrong place may not show in any cell until more is written, so it is
    // compared apart from the cells.
    EXPECT_EQ(model.cursor_row(), terminal.cursor_row());
    EXPECT_EQ(model.cursor_column(), terminal.cursor_column());
}

// Gives the colour part of a config alone, to be joined in front of a menu's text with +.
std::string colours(int foretag, int backtag, int foreuntag, int backuntag)
{
    return config_writer::ConfigText().colours({foretag, backtag, foreuntag, backuntag});
}

// One menu of items with texts and no hotkeys, at `column`, `row`.
std::string texts_menu(long column, long row, const std::vector<std::string>& texts)
{
    config_writer::ConfigText config;
    config.menus(1).menu(1, column, row, static_cast<long>(texts.size()));
    // Menus and items are numbered from 1 in the config, so texts[0] becomes item 1.
    for (size_t j = 0; j < texts.size(); ++j)
        config.item_text(1, static_cast<int>(j + 1), texts[j]);
    return config;
}

// Every colour number the plug-in draws with, as a terminal shows it: the
// bar in foretag on backtag, the other item in foreuntag on backuntag.
TEST(PluginColours, EveryColourShowsOnATerminalAsItsNumber)
{
    // All 128 pairs are drawn. The other item takes the complement, so each number also passes
    // through the second pair of settings: with the bar in 3 on 2, the other item is in 12 on 5.
    for (int foreground = 0; foreground < 16; ++foreground) {
        for (int background = 0; background < 8; ++background) {
            config_writer::ConfigText config;
            config.colours({foreground, background, 15 - foreground, 7 - background})
                .menus(1)
                .menu(1, 1, 1, 2)
                .item(1, 1, "X", "x")
                .item(1, 2, "Y", "y");
            std::string bytes = plugin_bytes(config, "");
            VtermScreen terminal;
            terminal.feed(bytes);
            // No keys are given, so the bar still rests on the first item, in row 1, and the
            // second item is below it in row 2.
            SeenCell bar = terminal.cell(1, 1), other = terminal.cell(1, 2);
            std::string context = "colours " + std::to_string(foreground) + " on " + std::to_string(background) +
                                  ": " + visible(bytes);
            // The character is checked first and fatally, because the colours of a cell that does
            // not hold the item would say nothing.
            ASSERT_EQ(bar.text, "X") << context;
            EXPECT_EQ(bar.foreground, foreground) << context;
            EXPECT_EQ(bar.background, background) << context;
            ASSERT_EQ(other.text, "Y") << context;
            EXPECT_EQ(other.foreground, 15 - foreground) << context;
            EXPECT_EQ(other.background, 7 - background) << context;
        }
    }
}

TEST(ScreenModel, ShowsWhatATerminalShowsForThePluginsOutput)
{
    // Carries no colour settings, so that each case can put its own in front.
    const std::string one_menu =
        config_writer::ConfigText().menus(1).menu(1, 10, 5, 3).item(1, 1, "One", "1").item(1, 2, "Two two", "2").item(
            1, 3, "Three", "3");
    struct Case {
        const char* what;
        std::string config;
        std::string keys;
    };
    // Several cases sit on the edges of the screen. Ten characters from column 75 fill columns 75
    // to 80 and leave "6789" for the next row; "xy" from column 79 of row 25 ends exactly on the
    // last cell, where a terminal must not scroll yet.
    const Case cases[] = {
        {"the first paint", TWO_MENUS, ""},
        {"moves down, right, left and up", TWO_MENUS, "2624 8"},
        {"bright colours keep the background before them", colours(11, 2, 9, 6) + one_menu, "22"},
        {"colours outside their tables send nothing", colours(16, 9, 3, 8) + one_menu, "2"},
        {"black on black and white on white", colours(0, 0, 15, 7) + one_menu, "8"},
        {"a text past column 80 wraps to the next row",
         colours(15, 1, 7, 0) + texts_menu(75, 2, {"0123456789", "abcdefghij"}),
         "2"},
        {"the last cell of the screen, and rows past the last clamp",
         colours(15, 1, 7, 0) + texts_menu(79, 25, {"xy", "pq", "rs"}),
         ""},
        {"positions 0 and below", colours(15, 1, 7, 0) + texts_menu(0, 0, {"zero", "one"}),
         ""},
        {"escapes and controls in item texts",
         colours(15, 1, 7, 0) + texts_menu(3, 3, {"a\x1b[5Cb\\tc", "x\x1b[?25ly\x1b" "7z"}),
         ""},
        {"cursor lines and columns (E, F, G) and a window title in item texts",
         colours(15, 1, 7, 0) + texts_menu(3, 3, {"a\x1b[2Eb\x1b[Fc\x1b[30Gd", "t\x1b]0;title\x07u\x1b]2;x\x1b\\v"}),
         ""},
        {"erasing the screen and lines from an item text",
         colours(15, 1, 7, 2) +
             texts_menu(3, 3, {"ab\x1b[2Jcd", "xy\x1b[1Kz", "pq\x1b[K\x1b[20;5H\x1b[1Jr\x1b[0Js"}),
         "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_screen(plugin_bytes(c.config, c.keys));
    }
}

TEST(ScreenModel, ShowsCodePage437TextTranslatedAsATerminalDoes)
{
    std::string bytes =
        plugin_bytes(colours(15, 1, 7, 0) + texts_menu(3, 3, {"\xC9\xCD\xBB \xB0\xB1\xB2\xDB \x80\xE1"}), "");
    // The whole stream is translated, control sequences included. That works because bytes below
    // 128 pass unchanged, so the sequences around the item text still mean the same.
    std::string utf8 = terminal::translate(bytes, terminal::Charset::cp437);
    expect_same_screen(utf8);
    ScreenModel model;
    model.feed(utf8);
    // The comparison above would also pass if both screens showed the same wrong characters, so
    // the text itself is pinned here. Eleven cells: three, a space, four, a space, two.
    EXPECT_EQ(model.text(3, 3, 11), "╔═╗ ░▒▓█ Çß");
}

TEST(Charset, CodePage437TableHoldsTheKnownCharacters)
{
    struct Case {
        unsigned char byte;
        char32_t code_point;
    };
    // Samples from the upper half of the table, and two bytes below 128 that must map to
    // themselves.
    const Case cases[] = {
        {0x80, U'Ç'}, {0x9B, U'¢'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xC5, U'┼'},
        {0xCD, U'═'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFE, U'■'},
        {0xFF, U'\u00A0'}, {0x41, U'A'}, {0x1B, U'\x1b'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal::cp437_code_point(c.byte), c.code_point) << int(c.byte);
    // Checked while building: if the function could no longer be evaluated at compile time, this
    // file would not compile.
    static_assert(terminal::cp437_code_point(0xC4) == U'─', "usable at compile time");
}

TEST(Charset, TranslationLeavesEveryControlSequenceAndAsciiAlone)
{
    std::string ascii;
    // Built in a loop so that byte 0 is included; the translation must go by length and not stop
    // at a null byte.
    for (int c = 0; c < 128; ++c)
        ascii += static_cast<char>(c);
    EXPECT_EQ(terminal::translate(ascii, terminal::Charset::cp437), ascii);
    // 0xC4 becomes U+2500, three bytes in UTF-8, and 0xB0 becomes U+2591, while the colour and
    // cursor sequences around them keep their bytes.
    EXPECT_EQ(terminal::translate("\x1b[1;37m\xC4\x1b[2;3H\xB0", terminal::Charset::cp437),
              "\x1b[1;37m\xE2\x94\x80\x1b[2;3H\xE2\x96\x91");
    EXPECT_EQ(terminal::translate("\xC4\xB0", terminal::Charset::raw), "\xC4\xB0");

    KeptOutput kept;
    terminal::CharsetOutput output(kept, terminal::Charset::cp437);
    // The sequence is cut between two writes, and the kept bytes must be the same as for one
    // write. The 0x80 after it becomes U+00C7, which is C3 87.
    output.write("\x1b[0;3");
    output.write("7m\x80");
    EXPECT_EQ(kept.bytes_, "\x1b[0;37m\xC3\x87");
}

TEST(Svg, DrawsEachCellInItsColoursAndEscapesText)
{
    ScreenModel model;
    // Row 2, column 3: five characters in bright yellow on red take columns 3 to 7. The space
    // after them falls in column 8, so "plain" starts in column 9. A cell is 9 wide and 16 high,
    // which puts the red box at x = 2 × 9 = 18 and y = 16, with a width of 5 × 9 = 45.
    model.feed("\x1b[2;3H\x1b[1;33m\x1b[41m<A&B>\x1b[0;37m\x1b[40m plain");
    std::string svg = menutools::render_svg(model, "a & b");
    EXPECT_NE(svg.find("<title>a &amp; b</title>"), std::string::npos);
    // Columns 3-7 of row 2 on red, in yellow.
    EXPECT_NE(svg.find("<rect x=\"18\" y=\"16\" width=\"45\" height=\"16\" fill=\"#AA0000\"/>"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find(svg_cells(3, 2, "#FFFF55", "<A&B>") + "\n"), std::string::npos) << svg;
    EXPECT_NE(svg.find(svg_cells(9, 2, "#AAAAAA", "plain") + "\n"), std::string::npos) << svg;
    // Unescaped, the text would be read as markup, so it may not occur anywhere in the drawing.
    EXPECT_EQ(svg.find("<A&B>"), std::string::npos);
    // 80 columns of 9 and 25 rows of 16.
    EXPECT_NE(svg.find("width=\"720\" height=\"400\""), std::string::npos);
}

}  // namespace
}  // namespace lightbar::testing
