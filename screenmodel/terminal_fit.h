// Whether the menus fit the terminal they are about to be painted on.
#pragma once

#include <string>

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

}  // namespace lightbar::screenmodel
