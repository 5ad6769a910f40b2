// The grammar of the configuration's key names, from the formats the
// plug-in builds them with (menu/config_keys.h): what a name written in a
// file would be to the plug-in, the names it builds, and the nearest one to
// a name it never reads.
#pragma once

#include <string>
#include <vector>

namespace lightbar::menutools {

enum class KeyKind { foretag, backtag, foreuntag, backuntag, menus, column, row, items, text, hotkey, other };

struct KeyName {
    KeyKind kind = KeyKind::other;
    char menu_char = 0;  // as written: '1' to '9' name a menu
    char item_char = 0;  // as written, lower-cased: 'a' to 'w' name an item
    int menu() const { return menu_char >= '1' && menu_char <= '9' ? menu_char - '0' : 0; }
    int item() const { return item_char >= 'a' && item_char <= 'w' ? item_char - 'a' + 1 : 0; }
};

// What a lower-cased name would be to the plug-in, were it read.
KeyName classify(const std::string& name);

// The colours, counts and positions: read as numbers.
bool is_numeric_kind(KeyKind kind);

// The names of menu `menu`, item `item`, as the plug-in builds them: "menu1_C", "key1_C".
std::string item_name(int menu, int item);
std::string hotkey_name(int menu, int item);

// The name the plug-in reads that is nearest to `name` (lower-cased), at
// most two edits away; empty when there is none.
std::string nearest_key_name(const std::string& name);

}  // namespace lightbar::menutools
