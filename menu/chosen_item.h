// The item a run's hand-back chose, as a script asks for it: its text
// without the blanks around it, or its number MENU.ITEM.  Host-side: read
// from the menu table the plug-in loaded, after the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "menu/menu_table.h"

namespace lightbar {

struct ChosenItem {
    int menu = 0;  // 1-based; 0 when the keystrokes chose no item
    int item = 0;
    std::string text;  // trimmed of leading and trailing blanks

    bool chosen() const { return menu > 0; }
    // "2.3": menu 2, item 3.
    std::string number() const;
};

// The item whose hotkey `keystrokes` hand back, among the first
// `menu_count` menus of `table`: the first in menu order, then item order,
// that has it (Enter hands back the highlighted item's hotkey, a typed
// hotkey itself).  No item for anything but one keystroke (Ctrl+S hands
// back two), nor for a key no item has (a cancel among them).
ChosenItem chosen_item(const MenuTable& table, int menu_count, const std::vector<uint16_t>& keystrokes);

}  // namespace lightbar
