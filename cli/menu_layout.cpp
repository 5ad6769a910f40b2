#include "cli/menu_layout.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>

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

// What --truncate tells a user whose texts are refused for their length.
const std::string TRUNCATE_HINT = " (--truncate cuts texts to fit)";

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
    return item.label + ": " + which + " is " + length_of(drawn, layout) + " long, more than " + most +
           TRUNCATE_HINT;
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
                return item.label + ": padded to its menu's " + std::to_string(width) + " columns the text is " +
                       std::to_string(padded.size()) + " bytes long, more than " + std::to_string(ITEM_TEXT_MOST) +
                       TRUNCATE_HINT;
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

// Whether `argument` is KEY:TEXT with a key that can be typed ("::Colon"
// has the key ':'): what --auto-keys keeps the key of.
bool has_typeable_key(const std::string& argument)
{
    return argument.size() > 2 && argument[1] == ':' && untypeable(static_cast<unsigned char>(argument[0])).empty();
}

// The checks every item's text passes: not empty, no control character, and
// (unless --truncate cuts it) not longer than an item holds.
bool check_text(const MenuItem& item, const MenuLayout& layout, std::string& error)
{
    if (item.text.empty()) {
        error = item.label + ": the text is empty";
        return false;
    }
    // A text whose key is still to be given is measured once it has it.
    if (!layout.truncate && item.key != 0) {
        if (std::string why = too_long(item, layout); !why.empty()) {
            error = why;
            return false;
        }
    }
    if (has_control(item.text)) {
        error = item.label + ": the text holds a control character";
        return false;
    }
    return true;
}

// One item: KEY:TEXT (':' is a key too, "::Colon"), or with --auto-keys a
// plain text, which is every literal one and any other not of the form
// KEY:TEXT with a key that can be typed.
bool parse_item(const ItemArgument& argument, const MenuLayout& layout, MenuItem& item, std::string& error)
{
    const std::string& given = argument.text;
    item.label = quoted(given) + (argument.origin.empty() ? "" : " (" + argument.origin + ")");
    if (layout.auto_keys && (argument.literal || !has_typeable_key(given))) {
        item.key = 0;
        item.text = item.shown = given;
        return check_text(item, layout, error);
    }
    size_t colon = given.rfind("::", 0) == 0 ? 1 : given.find(':');
    if (colon == std::string::npos) {
        error = item.label + " is not KEY:TEXT (such as o:Open; --auto-keys takes plain texts)";
        return false;
    }
    std::string key = given.substr(0, colon);
    if (key.empty()) {
        error = item.label + ": the key is empty";
        return false;
    }
    if (unsigned char first = static_cast<unsigned char>(key[0]); first >= 128) {
        error = item.label + ": the key " + quoted(key) + " " + untypeable(first);
        return false;
    }
    if (key.size() > 1) {
        error = item.label + ": the key " + quoted(key) + " is more than one character";
        return false;
    }
    if (std::string why = untypeable(static_cast<unsigned char>(key[0])); !why.empty()) {
        error = item.label + ": the key " + quoted(key) + " " + why;
        return false;
    }
    item.key = key[0];
    item.text = item.shown = given.substr(colon + 1);
    return check_text(item, layout, error);
}

// The keys --auto-keys gives, in order: the letters, the digits that move
// nothing, the other printable characters a typed key can choose with, then
// the bytes 128-255, which no typed key reaches.
std::vector<unsigned char> automatic_keys()
{
    std::vector<unsigned char> keys;
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        keys.push_back(c);
    for (unsigned char c = 'A'; c <= 'Z'; ++c)
        keys.push_back(c);
    for (unsigned char c = '0'; c <= '9'; ++c)
        if (untypeable(c).empty())
            keys.push_back(c);
    for (unsigned char c = '!'; c <= '~'; ++c)
        if (!std::isalnum(c) && untypeable(c).empty())
            keys.push_back(c);
    for (int c = 128; c <= 255; ++c)
        keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

// Gives every item without a key the first automatic key no item has.
bool assign_keys(MenuLayout& layout, std::string& error)
{
    std::set<unsigned char> taken;
    for (const auto& menu : layout.menus)
        for (const MenuItem& item : menu)
            if (item.key != 0)
                taken.insert(static_cast<unsigned char>(item.key));
    std::vector<unsigned char> keys = automatic_keys();
    auto next = keys.begin();
    for (auto& menu : layout.menus) {
        for (MenuItem& item : menu) {
            if (item.key != 0)
                continue;
            while (next != keys.end() && taken.count(*next))
                ++next;
            if (next == keys.end()) {
                error = item.label + ": no key is left for it (" + std::to_string(keys.size()) + " are given out)";
                return false;
            }
            item.key = static_cast<char>(*next++);
        }
    }
    return true;
}

// The rows a menu has from its first row to the screen's last, the plug-in's
// limit of items at most.
int rows_below(const MenuLayout& layout) { return std::min<int>(MAX_ITEMS, SCREEN_ROWS - layout.row + 1); }

// Splits each menu longer than rows_below into as few columns as hold it, of
// equal length (the first ones an item longer when they cannot all be).
bool flow_into_columns(MenuLayout& layout, std::string& error)
{
    size_t rows = static_cast<size_t>(rows_below(layout));
    std::vector<std::vector<MenuItem>> columns;
    size_t items = 0;
    for (const auto& menu : layout.menus) {
        items += menu.size();
        size_t count = std::max<size_t>(1, (menu.size() + rows - 1) / rows);
        size_t longer = menu.size() % count, each = menu.size() / count;
        auto from = menu.begin();
        for (size_t c = 0; c < count; ++c) {
            auto to = from + static_cast<long>(each + (c < longer ? 1 : 0));
            columns.emplace_back(from, to);
            from = to;
        }
    }
    if (columns.size() > static_cast<size_t>(MAX_MENUS)) {
        error = "the " + std::to_string(items) + " items need " + std::to_string(columns.size()) +
                " columns of up to " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " from row " +
                std::to_string(layout.row) +
                ", more than the " + std::to_string(MAX_MENUS) + " menus a screen holds";
        return false;
    }
    layout.menus = std::move(columns);
    return true;
}

// What a cut text ends with.
std::string ellipsis(const MenuLayout& layout) { return in_columns(layout) ? "\u2026" : "..."; }

// `text` whole when it takes at most `most_columns` columns and `most_bytes`
// bytes, with at most `most_extra` bytes more than columns; otherwise its
// longest start of whole characters that fits with the ellipsis after it
// (blanks before the ellipsis dropped); empty when not even one character
// does.
std::string cut_to(const std::string& text, int most_columns, int most_bytes, int most_extra,
                   const MenuLayout& layout)
{
    auto fits = [&](int c, int b) { return c <= most_columns && b <= most_bytes && b - c <= most_extra; };
    if (fits(columns(text, layout), static_cast<int>(text.size())))
        return text;
    std::string mark = ellipsis(layout);
    int mark_columns = columns(mark, layout), mark_bytes = static_cast<int>(mark.size());
    size_t kept = 0;
    int kept_columns = 0;
    for (size_t next = 0; next < text.size();) {
        size_t start = next++;
        while (in_columns(layout) && next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        int c = kept_columns + columns(text.substr(start, next - start), layout);
        if (!fits(c + mark_columns, static_cast<int>(next) + mark_bytes))
            break;
        kept = next;
        kept_columns = c;
    }
    while (kept > 0 && text[kept - 1] == ' ')
        --kept;
    return kept == 0 ? "" : text.substr(0, kept) + mark;
}

// The items of `menu` cut to at most `most` columns each as drawn, so that
// padded to that width each is still read whole; false when one cannot be.
bool cut_menu(std::vector<MenuItem>& menu, int most, const MenuLayout& layout)
{
    int shown_key = layout.show_keys ? 3 : 0;  // "k) "
    for (MenuItem& item : menu) {
        item.shown = cut_to(item.text, most - shown_key, TEXT_MOST - shown_key, ITEM_TEXT_MOST - GAP - most, layout);
        if (item.shown.empty())
            return false;
    }
    return true;
}

// The columns a menu's texts show.
int shown_columns(const std::vector<MenuItem>& menu, const MenuLayout& layout)
{
    int total = 0;
    for (const MenuItem& item : menu)
        total += columns(item.shown, layout);
    return total;
}

// --truncate: the widest limit of columns with which the menus fit from
// their column to the screen's edge; within it, each menu cut to the width
// that shows the most of its texts (a text of many-byte characters may show
// more in a narrower menu, whose padding takes fewer of the bytes an item
// holds).  False when even the narrowest cut leaves the menus too wide.
bool cut_texts(MenuLayout& layout, std::string& error)
{
    int shown_key = layout.show_keys ? 3 : 0;
    int available = SCREEN_COLUMNS - layout.column + 1;
    std::vector<int> longest;
    for (const auto& menu : layout.menus) {
        int most = 0;
        for (const MenuItem& item : menu)
            most = std::max(most, shown_key + columns(item.text, layout));
        longest.push_back(most);
    }
    auto reach = [&](int cut) {
        int total = 0;
        for (int most : longest)
            total += std::min(most, cut) + GAP;
        return total;
    };
    int least = shown_key + columns(ellipsis(layout), layout) + 1;
    int limit = TEXT_MOST;
    while (limit > least && reach(limit) > available)
        --limit;
    if (reach(limit) > available) {
        error = "the menus reach column " + std::to_string(layout.column - 1 + reach(limit)) + " from column " +
                std::to_string(layout.column) + ", past column " + std::to_string(SCREEN_COLUMNS) +
                ", even with every text cut to " + std::to_string(limit) + " columns";
        return false;
    }
    for (size_t m = 0; m < layout.menus.size(); ++m) {
        std::vector<MenuItem> best;
        int widest = std::min(limit, longest[m]);
        for (int most = widest; most >= std::min(least, widest); --most) {
            std::vector<MenuItem> cut = layout.menus[m];
            if (cut_menu(cut, most, layout) && (best.empty() || shown_columns(cut, layout) > shown_columns(best, layout)))
                best = std::move(cut);
        }
        if (best.empty()) {  // not even one character and the ellipsis: not met with item texts as they are read
            error = layout.menus[m].front().label + ": the texts of its menu cannot be cut to fit";
            return false;
        }
        layout.menus[m] = std::move(best);
    }
    if (columns(layout.title, layout) > available)
        layout.title = cut_to(layout.title, available, INT_MAX, INT_MAX, layout);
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
    if (!show_keys)
        return item.shown;
    if (static_cast<unsigned char>(item.key) >= 128)
        return "   " + item.shown;
    return std::string(1, item.key) + ") " + item.shown;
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

bool parse_items(const std::vector<ItemArgument>& arguments, MenuLayout& layout, std::string& error)
{
    layout.menus.assign(1, {});
    std::vector<std::string> given(256);  // the item that took each key
    for (const ItemArgument& argument : arguments) {
        if (!argument.literal && argument.text == NEXT_MENU) {
            layout.menus.emplace_back();
            continue;
        }
        if (!argument.literal && argument.text.rfind("--", 0) == 0) {
            error = "unknown option " + argument.text;
            return false;
        }
        MenuItem item;
        if (!parse_item(argument, layout, item, error))
            return false;
        if (item.key != 0) {
            std::string& first = given[static_cast<unsigned char>(item.key)];
            if (!first.empty()) {
                error = item.label + ": the key " + quoted(std::string(1, item.key)) + " is also the key of " + first;
                return false;
            }
            first = item.label;
        }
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
        if (layout.menus[m].empty()) {
            error = "menu " + std::to_string(m + 1) + " has no items (" + NEXT_MENU + " must stand between items)";
            return false;
        }
    }
    return true;
}

bool parse_items(const std::vector<std::string>& arguments, MenuLayout& layout, std::string& error)
{
    std::vector<ItemArgument> items;
    for (const std::string& argument : arguments)
        items.push_back({argument, false, ""});
    return parse_items(items, layout, error);
}

std::vector<ItemArgument> item_lines(const std::string& bytes, const std::string& name)
{
    std::vector<ItemArgument> items;
    size_t start = 0;
    for (int line = 1; start < bytes.size(); ++line) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string text = bytes.substr(start, end - start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (!text.empty())
            items.push_back({text, true, name + " line " + std::to_string(line)});
        start = end + 1;
    }
    return items;
}

bool arrange(MenuLayout& layout, std::string& error)
{
    if (!flow_into_columns(layout, error))
        return false;
    if (layout.auto_keys && !assign_keys(layout, error))
        return false;
    return !layout.truncate || cut_texts(layout, error);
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
    for (size_t m = 0; m < layout.menus.size(); ++m) {
        if (layout.menus[m].size() > static_cast<size_t>(MAX_ITEMS)) {
            error = "menu " + std::to_string(m + 1) + " has " + std::to_string(layout.menus[m].size()) +
                    " items, more than " + std::to_string(MAX_ITEMS);
            return false;
        }
    }
    auto [last_column, last_row] = menus_reach(layout);
    if (last_column > SCREEN_COLUMNS) {
        error = "the menus reach column " + std::to_string(last_column) + from + ", past column " +
                std::to_string(SCREEN_COLUMNS) + TRUNCATE_HINT;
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
