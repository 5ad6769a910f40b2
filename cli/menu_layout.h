// A menu given on the command line (`lightbar menu o:Open q:Quit --next
// u:Undo`): its items, laid out side by side, written as the configuration
// file that `lightbar run` reads for the same screen.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace lightbar::cli {

struct MenuItem {
    char key = 0;
    std::string text;
};

struct MenuLayout {
    std::vector<std::vector<MenuItem>> menus;
    int column = 3;  // of the first menu's bar
    int row = 2;     // of every menu's first item
    // foretag, backtag, foreuntag, backuntag: bright white on blue for the
    // bar, light grey on black for the rest.
    std::array<int, 4> colours = {15, 1, 7, 0};
};

// The argument that starts the next menu to the right.
constexpr const char* NEXT_MENU = "--next";

// Takes the ITEM arguments (and lone NEXT_MENU separators) in order.  False,
// with `error` set to one line, for anything that would not make a menu
// every key of which can be typed: see the checks in menu_layout.cpp.
bool parse_items(const std::vector<std::string>& arguments, MenuLayout& layout, std::string& error);
// "COL,ROW" and "FT,BT,FU,BU".
bool parse_position(const std::string& text, MenuLayout& layout, std::string& error);
bool parse_colours(const std::string& text, MenuLayout& layout, std::string& error);
// False, with `error` set, when the menus do not fit on the 80 x 25 screen
// from the position given.
bool check_fits(const MenuLayout& layout, std::string& error);

// The configuration file of the menus: each menu as wide as its longest
// text plus a gap, every item padded to that width.
std::string configuration_text(const MenuLayout& layout);

}  // namespace lightbar::cli
