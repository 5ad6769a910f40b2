/*
 * Writes the control sequences and text that redraw a screen model. repaint walks the grid row by
 * row, skips cells never written, and sends a cursor position or a rendition only where the
 * previous output does not already give the right one. It ends by restoring the model's own cursor
 * and rendition, so that output sent afterwards continues from there.
 */
#include "screenmodel/screen_repaint.h"

#include "screen/colour_order.h"
#include "terminal/charset.h"

namespace lightbar::screenmodel {
namespace {

int digit_from_pc(int colour) { return exchange_colour_order(colour); }

void rendition(std::string& out, const Cell& cell)
{
    int foreground = cell.foreground & 15;
    // Foreground 12 gives ESC[1;31m. The 0 for a dark colour turns bold off but also resets the
    // background, so the background is sent again each time.
    out += foreground >= 8 ? "\x1b[1;3" : "\x1b[0;3";
    out += static_cast<char>('0' + digit_from_pc(foreground & 7));
    out += "m\x1b[4";
    out += static_cast<char>('0' + digit_from_pc(cell.background & 7));
    out += 'm';
}

void position(std::string& out, int column, int row)
{
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

std::string repaint(const ScreenModel& model)
{
    std::string out;
    // The last cell painted, whose colours the terminal still has; null before the first, which
    // forces a rendition.
    const Cell* pen = nullptr;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        bool placed = false;  // the cursor stands at this cell
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const Cell& cell = model.cell(column, row);
            if (!cell.written) {
                placed = false;
                continue;
            }
            if (!placed)
                position(out, column, row);
            placed = column < SCREEN_COLUMNS;
            if (!pen || pen->foreground != cell.foreground || pen->background != cell.background)
                rendition(out, cell);
            pen = &cell;
            terminal::append_utf8(out, cell.character);
        }
    }
    // The cursor and the rendition as the model has them.
    position(out, model.cursor_column(), model.cursor_row());
    // Starts from a reset and names only colours that were set, so a default stays the terminal's
    // default rather than becoming an explicit colour.
    out += model.bold() ? "\x1b[0;1" : "\x1b[0";
    if (model.foreground_digit() >= 0)
        out += ";3" + std::to_string(model.foreground_digit());
    if (model.background_digit() >= 0)
        out += ";4" + std::to_string(model.background_digit());
    out += 'm';
    return out;
}

}  // namespace lightbar::screenmodel
