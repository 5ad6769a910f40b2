#include "cli/menu_layout.h"

#include <algorithm>
#include <cstdlib>

#include "host/keys.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/screen_model.h"

namespace lightbar::cli {
namespace {

using screenmodel::SCREEN_COLUMNS;
using screenmodel::SCREEN_ROWS;
// One blank each side of the longest text: the bar reaches past the text,
// and the next menu's texts stand two blanks away.
constexpr int GAP = 2;
// A padded item text is read whole (at most ITEM_TEXT_MOST characters).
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
    if (is_control(key) || key >= 128)
        return "is not a printable character";
    return "";
}

// The width of a menu: its longest text and the gap.
int menu_width(const std::vector<MenuItem>& menu)
{
    size_t longest = 0;
    for (const MenuItem& item : menu)
        longest = std::max(longest, item.text.size());
    return static_cast<int>(longest) + GAP;
}

// One KEY:TEXT argument; ':' is a key too ("::Colon").
bool parse_item(const std::string& argument, MenuItem& item, std::string& error)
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
    if (static_cast<int>(text.size()) > TEXT_MOST) {
        error = quoted(argument) + ": the text is " + std::to_string(text.size()) + " characters long, more than " +
                std::to_string(TEXT_MOST);
        return false;
    }
    if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
        error = quoted(argument) + ": the text holds a control character";
        return false;
    }
    item = {key[0], text};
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
        if (!parse_item(argument, item, error))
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
    int last_column = layout.column - 1;
    size_t most_items = 0;
    for (const auto& menu : layout.menus) {
        last_column += menu_width(menu);
        most_items = std::max(most_items, menu.size());
    }
    int last_row = layout.row + static_cast<int>(most_items) - 1;
    std::string from = " from column " + std::to_string(layout.column) + ", row " + std::to_string(layout.row);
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
        int width = menu_width(menu);
        config.blank_line().menu(number, column, layout.row, static_cast<long>(menu.size()));
        for (size_t j = 0; j < menu.size(); ++j) {
            std::string padded = " " + menu[j].text;
            padded.resize(static_cast<size_t>(width), ' ');
            config.item(number, static_cast<int>(j + 1), padded, std::string(1, menu[j].key));
        }
        column += width;
    }
    return config.text();
}

}  // namespace lightbar::cli
