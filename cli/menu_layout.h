// A menu given on the command line (`lightbar menu o:Open q:Quit --next
// u:Undo`): its items, laid out side by side, written as the configuration
// file that `lightbar run` reads for the same screen, and the title the host
// draws above them.  A menu of more items than the rows below its first
// one hold flows into further menus to the right, as columns; with
// --auto-keys, items given as plain texts get hotkeys of their own; with
// --truncate, texts too long for an item or for the screen are cut, with an
// ellipsis.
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
    char key = 0;       // 0 until --auto-keys gives the item one
    std::string text;   // as given: what --print text answers
    std::string shown;  // as drawn: the text, or what --truncate cut it to
    std::string label;  // how messages name the item: the argument quoted, and the line it came from
};

// One item as the command line or an --items file gives it.
struct ItemArgument {
    std::string text;
    // After "--", or a line of an --items file: an item whatever it looks
    // like (never --next), and a plain text with --auto-keys.
    bool literal = false;
    std::string origin;  // "list.txt line 3" for a line of a file; empty for an argument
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
    // Items given as plain texts, without KEY:, get hotkeys: the letters
    // first, then the digits and other printable characters that are no
    // move, then bytes 128-255 (reached with the bar and Enter only, and
    // never shown).  An argument before "--" of the form KEY:TEXT keeps its
    // key, and no item is given a key another has.
    bool auto_keys = false;
    // Texts too long for an item, or for the screen, are cut to fit, with
    // an ellipsis, instead of refused.
    bool truncate = false;
};

// The argument that starts the next menu to the right.
constexpr const char* NEXT_MENU = "--next";

// Takes the ITEM arguments (and lone NEXT_MENU separators) in order.  False,
// with `error` set to one line, for anything that would not make a menu
// every key of which can be typed: see the checks in menu_layout.cpp.
bool parse_items(const std::vector<ItemArgument>& arguments, MenuLayout& layout, std::string& error);
// The same for arguments none of which came after "--".
bool parse_items(const std::vector<std::string>& arguments, MenuLayout& layout, std::string& error);
// The items of an --items file, one a line (a CR before the newline and
// empty lines ignored), named `name` in messages.
std::vector<ItemArgument> item_lines(const std::string& bytes, const std::string& name);
// "COL,ROW" and "FT,BT,FU,BU".
bool parse_position(const std::string& text, MenuLayout& layout, std::string& error);
bool parse_colours(const std::string& text, MenuLayout& layout, std::string& error);
// Once the items and the position are taken: gives the items without a key
// theirs (--auto-keys), flows a menu of more items than the rows from its
// first row to the screen's last (23 at most) hold into columns of equal
// length to its right, and cuts texts (--truncate).  False, with `error`
// set to one line, when there are then more menus than 9, or when even
// texts cut short leave the menus wider than the screen.
bool arrange(MenuLayout& layout, std::string& error);
// False, with `error` set to one line, when the menus or the title do not
// fit on the 80 x 25 screen from the position given, when there is no row
// above the menus for the title, or when an item as drawn (its key shown,
// its padding added) is longer than the plug-in reads.
bool check_fits(const MenuLayout& layout, std::string& error);

// The text an item is drawn with, before its padding: with `show_keys`,
// "k) " before it (three blanks for a key no one can type).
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
