/*
 * Builds configuration text in memory by appending lines to one string. The per-menu and per-item
 * methods build a key from its format, then go through number or quoted to entry, which writes the
 * line. Each ConfigText writer returns the same object, so calls chain and their order is the
 * order of the lines. The grid function uses that chain to produce a complete configuration of
 * evenly spaced menus.
 */
#include "menu/config_writer.h"

#include <cstdio>

#include "menu/config_keys.h"

namespace lightbar::config_writer {
namespace {

// Gives a digit only for 0 to 9: 3 becomes '3', while 10 becomes ':'.
char menu_digit(int menu) { return static_cast<char>('0' + menu); }
char item_letter(int item) { return static_cast<char>('A' + item - 1); }

}  // namespace

// colours() pairs these with its values by index, so a change of order here would write colours
// under the wrong keys.
const std::array<const char*, 4> COLOUR_KEYS = {KEY_FORETAG, KEY_BACKTAG, KEY_FOREUNTAG, KEY_BACKUNTAG};

std::string built_key(const char* format, char first, char second)
{
    std::string out;
    int fills = 0;
    for (const char* f = format; *f; ++f) {
        if (f[0] == '%' && f[1] == 'c') {
            // The first %c takes `first` and any later one `second`: "menu%c_%c" with '2' and 'C'
            // gives menu2_C. The extra step of f below skips the 'c'.
            out += fills++ == 0 ? first : second;
            ++f;
        } else {
            out += *f;
        }
    }
    return out;
}

std::string column_key(int menu) { return built_key(FORMAT_COLUMN, menu_digit(menu)); }
std::string row_key(int menu) { return built_key(FORMAT_ROW, menu_digit(menu)); }
std::string items_key(int menu) { return built_key(FORMAT_ITEMS, menu_digit(menu)); }
std::string text_key(int menu, int item) { return built_key(FORMAT_TEXT, menu_digit(menu), item_letter(item)); }
std::string hotkey_key(int menu, int item) { return built_key(FORMAT_HOTKEY, menu_digit(menu), item_letter(item)); }

std::string quoted_value(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 128 up are negative and without this cast would pass
        // for control bytes below 32.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 32 || byte == 127) {
            // An escape is four characters, such as \x1B for 27, plus the terminator, so it fits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

ConfigText& ConfigText::comment(std::string_view text)
{
    text_ += "; ";
    text_ += text;
    text_ += '\n';
    return *this;
}

ConfigText& ConfigText::blank_line()
{
    text_ += '\n';
    return *this;
}

ConfigText& ConfigText::entry(std::string_view key, std::string_view value)
{
    text_ += key;
    text_ += " = ";
    text_ += value;
    text_ += '\n';
    return *this;
}

ConfigText& ConfigText::number(std::string_view key, long value) { return entry(key, std::to_string(value)); }

ConfigText& ConfigText::quoted(std::string_view key, std::string_view text) { return entry(key, quoted_value(text)); }

ConfigText& ConfigText::colours(const std::array<int, 4>& values)
{
    for (size_t i = 0; i < COLOUR_KEYS.size(); ++i)
        number(COLOUR_KEYS[i], values[i]);
    return *this;
}

ConfigText& ConfigText::menus(long count) { return number(KEY_MENUS, count); }

ConfigText& ConfigText::menu(int menu, long column, long row, long items)
{
    return number(column_key(menu), column).number(row_key(menu), row).number(items_key(menu), items);
}

ConfigText& ConfigText::item(int menu, int item, std::string_view text, std::string_view hotkey)
{
    return item_text(menu, item, text).hotkey(menu, item, hotkey);
}

ConfigText& ConfigText::item_text(int menu, int item, std::string_view text)
{
    return quoted(text_key(menu, item), text);
}

ConfigText& ConfigText::hotkey(int menu, int item, std::string_view hotkey)
{
    return quoted(hotkey_key(menu, item), hotkey);
}

ConfigText grid(int menus, int items, const std::array<int, 4>& colours)
{
    ConfigText config;
    config.colours(colours).menus(menus);
    for (int m = 1; m <= menus; ++m) {
        // Menus start 20 columns apart, so menu 3 starts at column 41; a text such as "Item 3B"
        // takes 7 of those columns.
        config.menu(m, 20 * (m - 1) + 1, 2, items);
        for (int j = 1; j <= items; ++j) {
            std::string letter(1, static_cast<char>('A' + j - 1));
            config.item(m, j, "Item " + std::to_string(m) + letter, letter);
        }
    }
    return config;
}

}  // namespace lightbar::config_writer
