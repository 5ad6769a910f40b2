// The menus as the editor changes them: colours, menus at their places,
// items with their texts and hotkeys.  Taken from what the plug-in loaded,
// given back as the configuration keys and values that load it again.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menu/config_writer.h"
#include "platform/linked_plugin.h"

namespace lightbar::edit {

struct LayoutItem {
    std::string text;
    char hotkey = 0;  // 0: none
};

struct LayoutMenu {
    int column = 1;
    int row = 1;
    std::vector<LayoutItem> items;
};

struct Layout {
    std::array<int, 4> colours = config_writer::DEFAULT_COLOURS;  // foretag, backtag, foreuntag, backuntag
    std::vector<LayoutMenu> menus;

    bool operator==(const Layout& other) const;
};

// What the plug-in holds after loading a configuration.
Layout layout_of(const MenuTable& table, const ColourSet& colours, int menu_count);

// One menu of one item, for a file that does not exist yet.
Layout starting_layout();

// Every key that loads `layout`, with its value as the plug-in reads it
// (numbers in decimal, a text as it is, a hotkey as its one character or
// empty), in the order a new file lists them.
struct KeyValue {
    std::string key;
    std::string value;
    bool text = false;  // an item's text or hotkey, not a number
    int menu = 0;       // the menu the key belongs to; 0 for the colours and the count
};
std::vector<KeyValue> key_values(const Layout& layout);

// A whole configuration file for `layout`, by the configuration writer.
std::string new_file_text(const Layout& layout);

// The columns an item's text covers, and the width of a menu
// (its longest text, in columns).
int text_width(const std::string& text);
int menu_width(const LayoutMenu& menu);

// Whether the items of `menu` stay on the 80 x 25 screen.
bool on_screen(const LayoutMenu& menu);

}  // namespace lightbar::edit
