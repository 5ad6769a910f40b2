// The screen the menu is drawn on, in character cells.
#pragma once

namespace lightbar::screenmodel {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

}  // namespace lightbar::screenmodel
