// Shared pieces of the screen tests: the binary under test and the menu
// most tests look at (temporary files come from tests/support).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"

#ifndef LIGHTBAR_BINARY
#error "LIGHTBAR_BINARY must name the lightbar program under test"
#endif

namespace lightbar::testing {

inline const std::string BINARY = LIGHTBAR_BINARY;

// Two menus: menu 1 at column 5 from row 3 (three items), menu 2 at column
// 30 from row 10 (two items).  The bar is yellow (14) on red (4), every
// other item light grey (7) on blue (1).
inline const char* const TWO_MENUS =
    "foretag = 14\n"
    "backtag = 4\n"
    "foreuntag = 7\n"
    "backuntag = 1\n"
    "menus = 2\n"
    "menux1 = 5\n"
    "menuy1 = 3\n"
    "menu1items = 3\n"
    "menu1_A = Alpha\n"
    "key1_A = a\n"
    "menu1_B = Bravo item\n"
    "key1_B = b\n"
    "menu1_C = Charlie\n"
    "key1_C = c\n"
    "menux2 = 30\n"
    "menuy2 = 10\n"
    "menu2items = 2\n"
    "menu2_A = Delta\n"
    "key2_A = d\n"
    "menu2_B = Echo\n"
    "key2_B = e\n";

struct Item {
    const char* text;
    int column;
    int row;
    char hotkey;
};

inline const Item TWO_MENUS_ITEMS[] = {
    {"Alpha", 5, 3, 'a'}, {"Bravo item", 5, 4, 'b'}, {"Charlie", 5, 5, 'c'},
    {"Delta", 30, 10, 'd'}, {"Echo", 30, 11, 'e'},
};

constexpr int BAR_FOREGROUND = 14, BAR_BACKGROUND = 4;
constexpr int PLAIN_FOREGROUND = 7, PLAIN_BACKGROUND = 1;

// A run of characters of one colour from `column` on `row` as the SVG
// picture holds it: a group of that fill with one text element per cell,
// centred on the cell (9 x 16 pixels).  `text` is UTF-8, one character a cell.
inline std::string svg_cells(int column, int row, const std::string& fill, const std::string& text)
{
    std::string out = "<g fill=\"" + fill + "\">";
    for (size_t at = 0; at < text.size(); ++column) {
        size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        std::string cell = text.substr(at, end - at);
        cell = cell == "<" ? "&lt;" : cell == ">" ? "&gt;" : cell == "&" ? "&amp;" : cell == "\"" ? "&quot;" : cell;
        int twice = (column - 1) * 18 + 9;
        out += "<text x=\"" + std::to_string(twice / 2) + (twice % 2 ? ".5" : "") + "\" y=\"" +
               std::to_string(row * 16 - 4) + "\">" + cell + "</text>";
        at = end;
    }
    return out + "</g>";
}

}  // namespace lightbar::testing
