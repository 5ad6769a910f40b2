/*
 * Copies the plug-in's loaded menu tables into a plain value that the editor can change and
 * compare, and turns that value back into single keys with their values or into the text of a
 * whole new file. The tables and the configuration keys count menus and items from 1, the vectors
 * here from 0, so each crossing shifts the index by one. The width functions measure in screen
 * columns, not bytes, and the screen check builds on them.
 */
#include "edit/layout.h"

#include <algorithm>
#include <cstring>

#include "menu/config_keys.h"
#include "menu/config_writer.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/text_width.h"

namespace lightbar::edit {

// Menus and items are compared by position, so the same menus in another order count as different.
// The sizes are compared before the elements, which keeps every index into `other` in range.
bool Layout::operator==(const Layout& other) const
{
    if (colours != other.colours || menus.size() != other.menus.size())
        return false;
    for (size_t m = 0; m < menus.size(); ++m) {
        const LayoutMenu& a = menus[m];
        const LayoutMenu& b = other.menus[m];
        if (a.column != b.column || a.row != b.row || a.items.size() != b.items.size())
            return false;
        for (size_t j = 0; j < a.items.size(); ++j)
            if (a.items[j].text != b.items[j].text || a.items[j].hotkey != b.items[j].hotkey)
                return false;
    }
    return true;
}

Layout layout_of(const MenuTable& table, const ColourSet& colours, int menu_count)
{
    Layout layout;
    layout.colours = {colours.foretag, colours.backtag, colours.foreuntag, colours.backuntag};
    // The count is limited before it indexes the tables; a negative one gives a layout without
    // menus.
    menu_count = std::clamp(menu_count, 0, static_cast<int>(MAX_MENUS));
    for (int m = 1; m <= menu_count; ++m) {
        LayoutMenu menu;
        menu.column = table.column[m];
        // The table holds the row above the first item: a base of 4 becomes row 5, and item j,
        // counted from 1, lies at base + j.
        menu.row = table.row_base[m] + 1;
        int items = std::clamp(static_cast<int>(table.item_count[m]), 0, static_cast<int>(MAX_ITEMS));
        for (int j = 1; j <= items; ++j) {
            const char* text = table.item_text[m][j];
            // A text that fills its whole field without a terminating null is cut at
            // ITEM_TEXT_SIZE instead of being read past its end.
            menu.items.push_back({std::string(text, strnlen(text, ITEM_TEXT_SIZE)),
                                  static_cast<char>(table.hotkey[m][j])});
        }
        layout.menus.push_back(std::move(menu));
    }
    return layout;
}

Layout starting_layout()
{
    Layout layout;
    // The blanks around the words belong to the text and count in its width of ten columns.
    layout.menus.push_back({3, 2, {{" New item ", 'a'}}});
    return layout;
}

std::vector<KeyValue> key_values(const Layout& layout)
{
    std::vector<KeyValue> keys;
    // Keys and colours are paired by index alone, so both arrays must keep the same order.
    for (size_t i = 0; i < config_writer::COLOUR_KEYS.size(); ++i)
        keys.push_back({config_writer::COLOUR_KEYS[i], std::to_string(layout.colours[i])});
    keys.push_back({KEY_MENUS, std::to_string(layout.menus.size())});
    for (size_t index = 0; index < layout.menus.size(); ++index) {
        const LayoutMenu& menu = layout.menus[index];
        int m = static_cast<int>(index) + 1;
        keys.push_back({config_writer::column_key(m), std::to_string(menu.column), false, m});
        keys.push_back({config_writer::row_key(m), std::to_string(menu.row), false, m});
        keys.push_back({config_writer::items_key(m), std::to_string(menu.items.size()), false, m});
        for (size_t j = 0; j < menu.items.size(); ++j) {
            int item = static_cast<int>(j) + 1;
            const LayoutItem& it = menu.items[j];
            keys.push_back({config_writer::text_key(m, item), it.text, true, m});
            // Hotkey 0 must become an empty string; a string made from it would hold one null
            // byte.
            keys.push_back({config_writer::hotkey_key(m, item), it.hotkey ? std::string(1, it.hotkey) : "", true, m});
        }
    }
    return keys;
}

std::string new_file_text(const Layout& layout)
{
    config_writer::ConfigText config;
    config.colours(layout.colours).menus(static_cast<long>(layout.menus.size()));
    for (size_t index = 0; index < layout.menus.size(); ++index) {
        const LayoutMenu& menu = layout.menus[index];
        int m = static_cast<int>(index) + 1;
        config.menu(m, menu.column, menu.row, static_cast<long>(menu.items.size()));
        for (size_t j = 0; j < menu.items.size(); ++j) {
            const LayoutItem& item = menu.items[j];
            config.item(m, static_cast<int>(j) + 1, item.text, item.hotkey ? std::string(1, item.hotkey) : "");
        }
    }
    return config.text();
}

int text_width(const std::string& text) { return static_cast<int>(screenmodel::text_columns(text)); }

// A menu without items has width 0.
int menu_width(const LayoutMenu& menu)
{
    int width = 0;
    for (const LayoutItem& item : menu.items)
        width = std::max(width, text_width(item.text));
    return width;
}

bool on_screen(const LayoutMenu& menu)
{
    for (size_t j = 0; j < menu.items.size(); ++j) {
        int width = text_width(menu.items[j].text);
        if (width == 0)
            continue;  // draws nothing anywhere
        // An empty text still takes up its row, since j counts it.
        int row = menu.row + static_cast<int>(j);
        // Columns count from 1 and the last one is included: ten columns of text from column 71
        // end at 80 and fit, from 72 they end at 81 and do not.
        if (row < 1 || row > screenmodel::SCREEN_ROWS || menu.column < 1 ||
            menu.column + width - 1 > screenmodel::SCREEN_COLUMNS)
            return false;
    }
    return true;
}

}  // namespace lightbar::edit
