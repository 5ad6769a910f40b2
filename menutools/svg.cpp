#include "menutools/svg.h"

#include <cstdio>

#include "screenmodel/safe_text.h"
#include "terminal/charset.h"

namespace lightbar::menutools {

using namespace screenmodel;
using terminal::append_utf8;
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// A character of the screen as XML text.  Control characters show as
// nothing on a terminal and XML allows none: a blank.  A code point that XML
// does not allow, or that is no character (a byte sequence the screen read
// as a value past U+10FFFF, say), shows as the replacement character.
void append_escaped(std::string& out, char32_t c)
{
    switch (c) {
    case U'&': out += "&amp;"; break;
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    case U'"': out += "&quot;"; break;
    default:
        if (c < 0x20 || c == 0x7F)
            out += ' ';
        else if (!xml_character(c))
            append_utf8(out, REPLACEMENT_CHARACTER);
        else
            append_utf8(out, c);
    }
}

// A name (the configuration's file name) as XML text: its well-formed UTF-8
// as it is, each byte of anything else as the replacement character.
std::string escaped(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        char32_t c = next_utf8(text, at);
        append_escaped(out, c == INVALID_UTF8 ? REPLACEMENT_CHARACTER : c);
    }
    return out;
}

}  // namespace

std::string pc_colour_hex(int colour)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06X", PC_PALETTE[static_cast<size_t>(colour & 15)]);
    return hex;
}

std::string render_svg(const ScreenModel& screen, const std::string& title)
{
    const int width = SCREEN_COLUMNS * CELL_WIDTH;
    const int height = SCREEN_ROWS * CELL_HEIGHT;
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" xml:space=\"preserve\">\n",
                  width, height, width, height);
    out += line;
    out += "<title>" + escaped(title) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"" + pc_colour_hex(DEFAULT_BACKGROUND) + "\"/>\n";

    // Backgrounds: one rectangle per run of cells of one colour on a row,
    // black runs left out (the screen is black already).
    out += "<g class=\"backgrounds\">\n";
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS;) {
            int colour = screen.cell(column, row).background;
            int end = column;
            while (end <= SCREEN_COLUMNS && screen.cell(end, row).background == colour)
                ++end;
            if (colour != DEFAULT_BACKGROUND) {
                std::snprintf(line, sizeof line,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                              (column - 1) * CELL_WIDTH, (row - 1) * CELL_HEIGHT,
                              (end - column) * CELL_WIDTH, CELL_HEIGHT, pc_colour_hex(colour).c_str());
                out += line;
            }
            column = end;
        }
    }
    out += "</g>\n";

    // Characters: one text element per cell, centred on it, in a group per
    // run of one foreground colour on a row, so that the columns line up
    // whatever monospace font (or none) the viewer has, however wide its
    // glyphs are and however it treats blanks.
    out += "<g class=\"text\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', monospace\" "
           "font-size=\"14\" text-anchor=\"middle\">\n";
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS;) {
            if (screen.cell(column, row).character == U' ') {
                ++column;
                continue;
            }
            int colour = screen.cell(column, row).foreground;
            out += "<g fill=\"" + pc_colour_hex(colour) + "\">";
            for (; column <= SCREEN_COLUMNS && screen.cell(column, row).foreground == colour &&
                   screen.cell(column, row).character != U' ';
                 ++column) {
                // The centre of the cell: CELL_WIDTH is odd, so half a pixel.
                int twice = (column - 1) * CELL_WIDTH * 2 + CELL_WIDTH;
                std::snprintf(line, sizeof line, "<text x=\"%d%s\" y=\"%d\">", twice / 2, twice % 2 ? ".5" : "",
                              row * CELL_HEIGHT - 4);
                out += line;
                append_escaped(out, screen.cell(column, row).character);
                out += "</text>";
            }
            out += "</g>\n";
        }
    }
    out += "</g>\n</svg>\n";
    return out;
}

}  // namespace lightbar::menutools
