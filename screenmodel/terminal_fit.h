// Whether the menus fit the terminal they are about to be painted on.
#pragma once

#include <string>

#include "menu/menu_table.h"

namespace lightbar::screenmodel {

// A size in character cells.
struct CellSize {
    int columns = 0;
    int rows = 0;
};

// Empty when menus reaching `needed` fit a terminal of size `terminal`, or
// when the terminal does not report its size (either dimension 0); else
// "the menus need 62 × 8; this terminal is 40 × 10".
std::string terminal_fit_problem(CellSize needed, CellSize terminal);

// The last column and the last row that the items of the first
// `menu_count` menus of `table` reach, their texts measured in columns
// (text_columns): the size a terminal needs to show them whole.  An empty
// text draws nothing and reaches nowhere.
CellSize menus_reach(const MenuTable& table, int menu_count);

}  // namespace lightbar::screenmodel
