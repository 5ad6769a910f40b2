#include "cli/menu_layout.h"

#include <algorithm>
#include <cstdlib>

#include "host/keys.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "screen/colour_order.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/text_width.h"

namespace lightbar::cli {
namespace {

using screenmodel::SCREEN_COLUMNS;
using screenmodel::SCREEN_ROWS;
// One blank each side of the longest text: the bar reaches past the text,
// and the next menu's texts stand two blanks away.
constexpr int GAP = 2;
// A padded item text is read whole (at most ITEM_TEXT_MOST bytes): a text
// takes at most this many, and its padding the rest.
constexpr int TEXT_MOST = ITEM_TEXT_MOST - GAP;

// Messages quote arguments as given; they are made terminal-safe where printed.
using screenmodel::quoted;

bool is_control(unsigned char c) { return c < 32 || c == 127; }

// Why typing `key` could not choose its item, or "" when it can: the menu
// moves the bar on 8, 2, 4, 6, Tab and Space, ignores ';' and bytes from
// 128, and hands control characters back as cancels or other keys.
std::string untypeable(unsigned char key)
{
    if (is_move_character(key))
        return "moves the bar (8, 2, 4, 6, Tab and Space do), so typing it cannot choose the item";
    if (key == KEY_SEMICOLON)
        return "is a key the menu ignores";
    if (key >= 128)
        return "is not an ASCII character: the menu ignores bytes 128-255, so typing it could never choose the item";
    if (is_control(key))
        return "is not a printable character";
    return "";
}

// Whether widths count columns that differ from bytes: UTF-8 texts on a
// UTF-8 locale.
bool in_columns(const MenuLayout& layout) { return !layout.bytes_are_columns && screenmodel::utf8_in_force(); }

int columns(const std::string& text, const MenuLayout& layout)
{
    return static_cast<int>(in_columns(layout) ? screenmodel::text_columns(text) : text.size());
}

// The width of a menu: its longest drawn text and the gap.
int menu_width(const std::vector<MenuItem>& menu, const MenuLayout& layout)
{
    int longest = 0;
    for (const MenuItem& item : menu)
        longest = std::max(longest, columns(drawn_text(item, layout.show_keys), layout));
    return longest + GAP;
}

// The argument an item was given as.
std::string argument_of(const MenuItem& item) { return std::string(1, item.key) + ":" + item.text; }

bool has_control(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

bool all_ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Whether a length is told in bytes and columns: characters of many bytes.
bool in_bytes_and_columns(const std::string& text, const MenuLayout& layout)
{
    return in_columns(layout) && !all_ascii(text);
}

// "34 characters" where a byte is a character of one column, "34 bytes (17
// columns)" where characters take more than one byte.
std::string length_of(const std::string& text, const MenuLayout& layout)
{
    if (!in_bytes_and_columns(text, layout))
        return std::to_string(text.size()) + " characters";
    return std::to_string(text.size()) + " bytes (" + std::to_string(columns(text, layout)) + " columns)";
}

// Why the item drawn is longer than a padded text can hold, or "".
std::string too_long(const MenuItem& item, const MenuLayout& layout)
{
    std::string drawn = drawn_text(item, layout.show_keys);
    if (static_cast<int>(drawn.size()) <= TEXT_MOST)
        return "";
    std::string most = std::to_string(TEXT_MOST) + (in_bytes_and_columns(drawn, layout) ? " bytes" : "");
    std::string which = layout.show_keys ? "the text with its key, " + quoted(drawn) + "," : "the text";
    return quoted(argument_of(item)) + ": " + which + " is " + length_of(drawn, layout) + " long, more than " + most;
}

// The padded text of an item in a menu `width` columns wide: a blank, the
// drawn text, and blanks up to the width.
std::string padded_text(const MenuItem& item, const MenuLayout& layout, int width)
{
    std::string drawn = drawn_text(item, layout.show_keys);
    return " " + drawn + std::string(static_cast<size_t>(std::max(0, width - 1 - columns(drawn, layout))), ' ');
}

// Why an item of the layout could not be read whole, or "": too long as
// drawn, or padded to its menu's width past the bytes the plug-in reads
// (a text of many-byte characters in a menu widened by another).
std::string texts_problem(const MenuLayout& layout)
{
    for (const auto& menu : layout.menus) {
        int width = menu_width(menu, layout);
        for (const MenuItem& item : menu) {
            if (std::string why = too_long(item, layout); !why.empty())
                return why;
            std::string padded = padded_text(item, layout, width);
            if (static_cast<int>(padded.size()) > ITEM_TEXT_MOST)
                return quoted(argument_of(item)) + ": padded to its menu's " + std::to_string(width) +
                       " columns the text is " + std::to_string(padded.size()) + " bytes long, more than " +
                       std::to_string(ITEM_TEXT_MOST);
        }
    }
    return "";
}

// The last column and the last row the menus reach.
screenmodel::CellSize menus_reach(const MenuLayout& layout)
{
    int last_column = layout.column - 1;
    size_t most_items = 0;
    for (const auto& menu : layout.menus) {
        last_column += menu_width(menu, layout);
        most_items = std::max(most_items, menu.size());
    }
    return {last_column, layout.row + static_cast<int>(most_items) - 1};
}

// One KEY:TEXT argument; ':' is a key too ("::Colon").
bool parse_item(const std::string& argument, const MenuLayout& layout, MenuItem& item, std::string& error)
{
    size_t colon = argument.rfind("::", 0) == 0 ? 1 : argument.find(':');
    if (colon == std::string::npos) {
        error = quoted(argument) + " is not KEY:TEXT (such as o:Open)";
        return false;
    }
    std::string key = argument.substr(0, colon), text = argument.substr(colon + 1);
    if (key.empty()) {
        error = quoted(argument) + ": the key is empty";
        return false;
    }
    if (unsigned char first = static_cast<unsigned char>(key[0]); first >= 128) {
        error = quoted(argument) + ": the key " + quoted(key) + " " + untypeable(first);
        return false;
    }
    if (key.size() > 1) {
        error = quoted(argument) + ": the key " + quoted(key) + " is more than one character";
        return false;
    }
    if (std::string why = untypeable(static_cast<unsigned char>(key[0])); !why.empty()) {
        error = quoted(argument) + ": the key " + quoted(key) + " " + why;
        return false;
    }
    if (text.empty()) {
        error = quoted(argument) + ": the text is empty";
        return false;
    }
    item = {key[0], text};
    if (std::string why = too_long(item, layout); !why.empty()) {
        error = why;
        return false;
    }
    if (has_control(text)) {
        error = quoted(argument) + ": the text holds a control character";
        return false;
    }
    return true;
}

// "A,B,..." as exactly `count` decimal numbers.
bool parse_numbers(const std::string& text, size_t count, std::vector<int>& numbers)
{
    numbers.clear();
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool digits = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (piece.empty() || piece.size() > 4 || !digits)
            return false;
        numbers.push_back(std::atoi(piece.c_str()));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return numbers.size() == count;
}

}  // namespace

std::string drawn_text(const MenuItem& item, bool show_keys)
{
    return show_keys ? std::string(1, item.key) + ") " + item.text : item.text;
}

std::vector<int> menu_widths(const MenuLayout& layout)
{
    std::vector<int> widths;
    for (const auto& menu : layout.menus)
        widths.push_back(menu_width(menu, layout));
    return widths;
}

screenmodel::CellSize needed_size(const MenuLayout& layout)
{
    screenmodel::CellSize reach = menus_reach(layout);
    if (!layout.title.empty())
        reach.columns = std::max(reach.columns, layout.column + columns(layout.title, layout) - 1);
    return reach;
}

bool parse_items(const std::vector<std::string>& arguments, MenuLayout& layout, std::string& error)
{
    layout.menus.assign(1, {});
    std::vector<std::string> given(256);  // the argument that took each key
    for (const std::string& argument : arguments) {
        if (argument == NEXT_MENU) {
            layout.menus.emplace_back();
            continue;
        }
        if (argument.rfind("--", 0) == 0) {
            error = "unknown option " + argument;
            return false;
        }
        MenuItem item;
        if (!parse_item(argument, layout, item, error))
            return false;
        std::string& first = given[static_cast<unsigned char>(item.key)];
        if (!first.empty()) {
            error = quoted(argument) + ": the key " + quoted(std::string(1, item.key)) + " is also the key of " +
                    quoted(first);
            return false;
        }
        first = argument;
        layout.menus.back().push_back(item);
    }
    if (layout.menus.size() == 1 && layout.menus[0].empty()) {
        error = "no ITEM given (KEY:TEXT, such as o:Open)";
        return false;
    }
    if (layout.menus.size() > static_cast<size_t>(MAX_MENUS)) {
        error = std::to_string(layout.menus.size()) + " menus, more than " + std::to_string(MAX_MENUS);
        return false;
    }
    for (size_t m = 0; m < layout.menus.size(); ++m) {
        std::string which = "menu " + std::to_string(m + 1);
        if (layout.menus[m].empty()) {
            error = which + " has no items (" + NEXT_MENU + " must stand between items)";
            return false;
        }
        if (layout.menus[m].size() > static_cast<size_t>(MAX_ITEMS)) {
            error = which + " has " + std::to_string(layout.menus[m].size()) + " items, more than " +
                    std::to_string(MAX_ITEMS);
            return false;
        }
    }
    return true;
}

bool parse_position(const std::string& text, MenuLayout& layout, std::string& error)
{
    std::vector<int> numbers;
    if (!parse_numbers(text, 2, numbers) || numbers[0] < 1 || numbers[0] > SCREEN_COLUMNS || numbers[1] < 1 ||
        numbers[1] > SCREEN_ROWS) {
        error = "--at " + quoted(text) + " is not COL,ROW (column 1-" + std::to_string(SCREEN_COLUMNS) + ", row 1-" +
                std::to_string(SCREEN_ROWS) + ")";
        return false;
    }
    layout.column = numbers[0];
    layout.row = numbers[1];
    return true;
}

bool parse_colours(const std::string& text, MenuLayout& layout, std::string& error)
{
    std::vector<int> c;
    if (!parse_numbers(text, 4, c) || c[0] > 15 || c[1] > 7 || c[2] > 15 || c[3] > 7) {
        error = "--colours " + quoted(text) + " is not FT,BT,FU,BU (text colours 0-15, backgrounds 0-7)";
        return false;
    }
    if (c[0] == c[1] || c[2] == c[3]) {
        error = "--colours " + quoted(text) + ": a text colour equals its background, so that text cannot be seen";
        return false;
    }
    if (c[0] == c[2] && c[1] == c[3]) {
        error = "--colours " + quoted(text) + ": the bar has the colours of the other items, so it cannot be seen";
        return false;
    }
    std::copy(c.begin(), c.end(), layout.colours.begin());
    return true;
}

bool check_fits(const MenuLayout& layout, std::string& error)
{
    std::string from = " from column " + std::to_string(layout.column) + ", row " + std::to_string(layout.row);
    if (!layout.title.empty()) {
        if (has_control(layout.title)) {
            error = "--title " + quoted(layout.title) + ": the title holds a control character";
            return false;
        }
        if (layout.row == 1) {
            error = "--title needs the row above the menus, and they start on row 1";
            return false;
        }
        int title_end = layout.column + columns(layout.title, layout) - 1;
        if (title_end > SCREEN_COLUMNS) {
            error = "the title reaches column " + std::to_string(title_end) + " from column " +
                    std::to_string(layout.column) + ", past column " + std::to_string(SCREEN_COLUMNS);
            return false;
        }
    }
    if (std::string why = texts_problem(layout); !why.empty()) {
        error = why;
        return false;
    }
    auto [last_column, last_row] = menus_reach(layout);
    if (last_column > SCREEN_COLUMNS) {
        error = "the menus reach column " + std::to_string(last_column) + from + ", past column " +
                std::to_string(SCREEN_COLUMNS);
        return false;
    }
    if (last_row > SCREEN_ROWS) {
        error = "the menus reach row " + std::to_string(last_row) + from + ", past row " + std::to_string(SCREEN_ROWS);
        return false;
    }
    return true;
}

std::string configuration_text(const MenuLayout& layout)
{
    config_writer::ConfigText config;
    config.comment("Written by lightbar menu --print-config.").colours(layout.colours).menus(
        static_cast<long>(layout.menus.size()));
    int column = layout.column;
    for (size_t m = 0; m < layout.menus.size(); ++m) {
        const auto& menu = layout.menus[m];
        int number = static_cast<int>(m + 1);
        int width = menu_width(menu, layout);
        config.blank_line().menu(number, column, layout.row, static_cast<long>(menu.size()));
        for (size_t j = 0; j < menu.size(); ++j)
            config.item(number, static_cast<int>(j + 1), padded_text(menu[j], layout, width),
                        std::string(1, menu[j].key));
        column += width;
    }
    return config.text();
}

std::string given_text(const MenuLayout& layout, int menu, int item)
{
    if (menu < 1 || static_cast<size_t>(menu) > layout.menus.size())
        return "";
    const auto& items = layout.menus[static_cast<size_t>(menu - 1)];
    if (item < 1 || static_cast<size_t>(item) > items.size())
        return "";
    return items[static_cast<size_t>(item - 1)].text;
}

std::string title_bytes(const MenuLayout& layout)
{
    if (layout.title.empty())
        return "";
    int foreground = layout.colours[2], background = layout.colours[3];
    std::string bytes = std::string("\x1b[") + (foreground < 8 ? '0' : '1') + ";3" + COLOUR_DIGIT[foreground & 7] +
                        "m\x1b[4" + COLOUR_DIGIT[background & 7] + "m";
    bytes += "\x1b[" + std::to_string(layout.row - 1) + ";" + std::to_string(layout.column) + "H";
    return bytes + layout.title + "\x1b[0m";
}

}  // namespace lightbar::cli
