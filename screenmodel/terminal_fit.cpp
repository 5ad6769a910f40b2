/*
 * Works out how far the menus' texts reach on the screen and words a message when the terminal is
 * smaller than that in either direction.
 */
#include "screenmodel/terminal_fit.h"

#include <algorithm>
#include <cstring>

#include "screenmodel/text_width.h"

namespace lightbar::screenmodel {

std::string terminal_fit_problem(CellSize needed, CellSize terminal)
{
    if (terminal.columns <= 0 || terminal.rows <= 0)
        return "";
    if (needed.columns <= terminal.columns && needed.rows <= terminal.rows)
        return "";
    auto size = [](CellSize s) { return std::to_string(s.columns) + " \u00D7 " + std::to_string(s.rows); };
    return "the menus need " + size(needed) + "; this terminal is " + size(terminal);
}

CellSize menus_reach(const MenuTable& table, int menu_count)
{
    CellSize reach;
    // Menus and items count from 1, and both counts are held to the table's limits so that a
    // larger one cannot index past it.
    for (int m = 1; m <= std::min<int>(menu_count, MAX_MENUS); ++m) {
        for (int j = 1; j <= std::min<int>(table.item_count[m], MAX_ITEMS); ++j) {
            const char* text = table.item_text[m][j];
            // Bounded by the array's size, in case a text fills it with no NUL.
            std::string_view shown(text, ::strnlen(text, sizeof table.item_text[m][j]));
            if (shown.empty())
                continue;
            // A text of 10 columns starting at column 5 ends at column 14, hence the -1.
            reach.columns = std::max(reach.columns, table.column[m] + static_cast<int>(text_columns(shown)) - 1);
            reach.rows = std::max(reach.rows, table.row_base[m] + j);
        }
    }
    return reach;
}

}  // namespace lightbar::screenmodel
