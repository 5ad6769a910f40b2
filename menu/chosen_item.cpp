/*
 * Finds the menu item whose hotkey matches the single keystroke a run handed back, searching the
 * loaded table in order and returning a default ChosenItem, with menu 0, whenever nothing matches.
 */
#include "menu/chosen_item.h"

#include <cstring>

namespace lightbar {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const char* text, size_t most)
{
    // The search for the terminator stops at the slot's size, so a text that fills its slot is not
    // read past.
    size_t end = ::strnlen(text, most);
    size_t start = 0;
    while (start < end && is_blank(text[start]))
        ++start;
    while (end > start && is_blank(text[end - 1]))
        --end;
    return std::string(text + start, end - start);
}

}  // namespace

std::string ChosenItem::number() const { return std::to_string(menu) + "." + std::to_string(item); }

ChosenItem chosen_item(const MenuTable& table, int menu_count, const std::vector<uint16_t>& keystrokes)
{
    ChosenItem chosen;
    if (keystrokes.size() != 1)
        return chosen;
    uint8_t key = static_cast<uint8_t>(keystrokes.front() & 0xFF);
    // A hotkey of 0 marks an item without one, so a zero key would otherwise match the first such
    // item.
    if (key == 0)
        return chosen;
    int menus = menu_count < MAX_MENUS ? menu_count : MAX_MENUS;
    for (int m = 1; m <= menus; ++m) {
        int items = table.item_count[m] < MAX_ITEMS ? table.item_count[m] : MAX_ITEMS;
        for (int j = 1; j <= items; ++j) {
            if (table.hotkey[m][j] != key)
                continue;
            chosen.menu = m;
            chosen.item = j;
            chosen.text = trimmed(table.item_text[m][j], sizeof table.item_text[m][j]);
            return chosen;
        }
    }
    return chosen;
}

}  // namespace lightbar
