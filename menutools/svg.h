// A picture of the modelled screen as SVG: 80 x 25 cells of 9 x 16 pixels
// (the PC's text mode), each cell's background filled in its PC colour and
// its character drawn in its foreground colour.
#pragma once

#include <string>

#include "screenmodel/screen_model.h"

namespace lightbar::menutools {

constexpr int CELL_WIDTH = 9;
constexpr int CELL_HEIGHT = 16;

// `title` goes into the picture's <title> (the configuration's name).
std::string render_svg(const screenmodel::ScreenModel& screen, const std::string& title);

// "#RRGGBB" of a PC colour number.
std::string pc_colour_hex(int colour);

}  // namespace lightbar::menutools
