// A menu given on the command line (`lightbar menu o:Open q:Quit --next
// u:Undo`): its items, laid out side by side, written as the configuration
// file that `lightbar run` reads for the same screen, and the title the host
// draws above them.
//
// Widths count terminal columns as screenmodel/text_width measures them (on
// a UTF-8 locale a wide character takes 2, a combining mark none; on the C
// locale, or for texts in code page 437, a byte is a column); lengths the
// plug-in reads count bytes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "menu/config_writer.h"
#include "screenmodel/terminal_fit.h"

namespace lightbar::cli {

struct MenuItem {
    char key = 0;
    std::string text;
};

struct MenuLayout {
    std::vector<std::vector<MenuItem>> menus;
    int column = 3;  // of the first menu's bar
    int row = 2;     // of every menu's first item
    // foretag, backtag, foreuntag, backuntag.
    std::array<int, 4> colours = config_writer::DEFAULT_COLOURS;
    // One line on the row above the menus, from the first menu's column, in
    // the colours of the items not selected; none when empty.
    std::string title;
    // Each item drawn as "k) Text": its key, then its text.
    bool show_keys = false;
    // The texts are in a character set of one column a byte (code page
    // 437), whatever the locale: widths count bytes.
    bool bytes_are_columns = false;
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
// False, with `error` set to one line, when the menus or the title do not
// fit on the 80 x 25 screen from the position given, when there is no row
// above the menus for the title, or when an item as drawn (its key shown,
// its padding added) is longer than the plug-in reads.
bool check_fits(const MenuLayout& layout, std::string& error);

// The text an item is drawn with, before its padding.
std::string drawn_text(const MenuItem& item, bool show_keys);

// The columns of each menu: its longest drawn text plus a gap.
std::vector<int> menu_widths(const MenuLayout& layout);

// The cells the menus and the title reach from the screen's top left: the
// size a terminal needs to show them whole.
screenmodel::CellSize needed_size(const MenuLayout& layout);

// The configuration file of the menus: each menu as wide as its longest
// text plus a gap, every item padded to that width.
std::string configuration_text(const MenuLayout& layout);

// The text of item `item` of menu `menu` (1-based) as given, without the
// key shown before it or its padding: what --print text answers for a menu
// of the command line.  Empty for an item the layout lacks.
std::string given_text(const MenuLayout& layout, int menu, int item);

// What the host sends before the plug-in's first paint to draw the title:
// the colours of the items not selected (as the plug-in sends them), the
// cursor moved to the row above the menus, the title, and every attribute
// reset.  Empty when there is no title.
std::string title_bytes(const MenuLayout& layout);

}  // namespace lightbar::cli
