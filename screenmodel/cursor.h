// The cursor of a terminal SCREEN_COLUMNS wide, as the screen model and
// the art check move it: where the next character goes, and the wrap that
// waits after one is written in the last column (so a full last row does
// not scroll).  `bottom` is the last row; the art check's terminal has
// none (NO_BOTTOM), so that it sees how far art reaches.
#pragma once

#include <algorithm>
#include <limits>

#include "screenmodel/screen_size.h"

namespace lightbar::screenmodel {

struct Cursor {
    static constexpr int NO_BOTTOM = std::numeric_limits<int>::max();

    int row = 1;
    int column = 1;
    bool wrap_pending = false;  // the last column was written: the next character starts a new line

    // Down one row; false at `bottom`, where the screen scrolls instead.
    bool line_feed(int bottom)
    {
        wrap_pending = false;
        if (row >= bottom)
            return false;
        ++row;
        return true;
    }

    // Before a character is written: a pending wrap starts the next line.
    // False when that takes a line feed at `bottom`.
    bool start_character(int bottom)
    {
        if (!wrap_pending)
            return true;
        column = 1;
        return line_feed(bottom);
    }
    // After it: the next column, or at the last one the wrap waits.
    void end_character()
    {
        if (column < SCREEN_COLUMNS)
            ++column;
        else
            wrap_pending = true;
    }

    // CR, BS and TAB, and LF, VT and FF as line feeds; any other control
    // moves nothing.  False for a line feed at `bottom`.
    bool control(unsigned char byte, int bottom)
    {
        switch (byte) {
        case '\r':
            column = 1;
            wrap_pending = false;
            return true;
        case '\n':
        case '\v':
        case '\f':
            return line_feed(bottom);
        case '\b':
            column = std::max(1, column - 1);
            wrap_pending = false;
            return true;
        case '\t':
            column = std::min(SCREEN_COLUMNS, (column - 1) / 8 * 8 + 9);
            return true;
        default:
            return true;
        }
    }

    // The cursor sequences ESC [ n ; m H (and f), A to G, with `n` and `m`
    // their numbers, 1 for one left out or 0.  False for any other final
    // byte.
    bool move(char final_byte, int n, int m, int bottom)
    {
        switch (final_byte) {
        case 'H':
        case 'f':
            row = std::min(n, bottom);
            column = std::clamp(m, 1, SCREEN_COLUMNS);
            break;
        case 'A':
            row = std::max(1, row - n);
            break;
        case 'B':
            row = std::min(bottom - n, row) + n;
            break;
        case 'C':
            column = std::min(SCREEN_COLUMNS, column + n);
            break;
        case 'D':
            column = std::max(1, column - n);
            break;
        case 'E':
            row = std::min(bottom - n, row) + n;
            column = 1;
            break;
        case 'F':
            row = std::max(1, row - n);
            column = 1;
            break;
        case 'G':
            column = std::min(SCREEN_COLUMNS, n);
            break;
        default:
            return false;
        }
        wrap_pending = false;
        return true;
    }
};

}  // namespace lightbar::screenmodel
