// A small model of the user's terminal: an 80 x 25 grid of cells, each a
// character in one of the PC's 16 foreground and 8 background colours.  It
// understands what the plug-in sends (cursor positions ESC[row;colH and the
// renditions ESC[0m, 1, 30-37, 40-47) and the few controls, cursor moves
// and erases an item text may hold, so that a picture of the screen is made
// from the bytes the plug-in actually sent and never from the configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screenmodel/cursor.h"
#include "screenmodel/output_parser.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/screen_size.h"

namespace lightbar::screenmodel {

// PC colour numbers as the text attribute has them.
enum PcColour : uint8_t {
    PC_BLACK, PC_BLUE, PC_GREEN, PC_CYAN, PC_RED, PC_MAGENTA, PC_BROWN, PC_LIGHT_GREY,
    PC_DARK_GREY, PC_LIGHT_BLUE, PC_LIGHT_GREEN, PC_LIGHT_CYAN, PC_LIGHT_RED,
    PC_LIGHT_MAGENTA, PC_YELLOW, PC_WHITE,
};

// The PC palette as RGB, by colour number.
inline constexpr std::array<uint32_t, 16> PC_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

inline constexpr std::array<const char*, 16> PC_COLOUR_NAMES = {
    "black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey",
    "dark grey", "light blue", "light green", "light cyan", "light red",
    "light magenta", "yellow", "white",
};

// The terminal's colours before anything is sent: light grey on black.
constexpr uint8_t DEFAULT_FOREGROUND = PC_LIGHT_GREY;
constexpr uint8_t DEFAULT_BACKGROUND = PC_BLACK;

struct Cell {
    char32_t character = U' ';
    uint8_t foreground = DEFAULT_FOREGROUND;  // 0-15
    uint8_t background = DEFAULT_BACKGROUND;  // 0-7
    bool written = false;                     // something was drawn here
};

class ScreenModel {
public:
    // Takes bytes as the terminal receives them: UTF-8 text (a byte that is
    // no part of a valid sequence shows as U+FFFD) and control sequences.
    // Sequences may be split across calls.
    void feed(std::string_view bytes);

    // 1-based, as the cursor sequence counts; outside the grid gives a blank cell.
    const Cell& cell(int column, int row) const;
    // The characters of `row` from `column` on, `count` of them, as UTF-8.
    std::string text(int column, int row, int count) const;
    std::string row_text(int row) const { return text(1, row, SCREEN_COLUMNS); }

    // The rendition the next character gets: ECMA-48 colour digits, -1 for
    // the terminal's default colour, and the increased intensity.
    int foreground_digit() const { return foreground_digit_; }
    int background_digit() const { return background_digit_; }
    bool bold() const { return bold_; }

    int cursor_column() const { return cursor_.column; }
    int cursor_row() const { return cursor_.row; }

private:
    // What the parser finds in the bytes fed.
    friend class OutputParser;
    void text(unsigned char byte);
    void control(unsigned char byte);
    void escape(const OutputSequence&) { end_character(); }
    void csi(const OutputSequence& sequence);
    void osc(std::string_view) { end_character(); }
    void broken(unsigned char) { end_character(); }

    // A character begun and not ended shows as U+FFFD.
    void end_character();
    void put(char32_t character);
    void scroll();

    std::array<std::array<Cell, SCREEN_COLUMNS>, SCREEN_ROWS> cells_{};
    Cursor cursor_;

    // The rendition: ECMA-48 colour digits (-1 for the default) and intensity.
    int foreground_digit_ = -1;
    int background_digit_ = -1;
    bool bold_ = false;

    OutputParser parser_;
    Utf8Decoder utf8_;
};

}  // namespace lightbar::screenmodel
