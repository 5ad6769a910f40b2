#include "screenmodel/terminal_fit.h"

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

}  // namespace lightbar::screenmodel
