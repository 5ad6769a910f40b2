// The moves of the highlight bar: repaint the item left plain, change the
// selection, paint the item reached selected.  Two item paints per move.
#include "driver/driver.h"
#include "menu/menu_table.h"
#include "screen/screen.h"

namespace {

enum Move { move_none, move_up, move_down, move_left, move_right };

// Tested for equality on the whole 16-bit code.
Move move_for(KeyCode key)
{
    switch (key) {
    case KEY_UP: case KEY_DIGIT_UP: return move_up;
    case KEY_DOWN: case KEY_DIGIT_DOWN: return move_down;
    case KEY_LEFT: case KEY_DIGIT_LEFT: return move_left;
    case KEY_RIGHT: case KEY_DIGIT_RIGHT: case KEY_TAB: case KEY_SPACE: return move_right;
    default: return move_none;
    }
}

}  // namespace

bool move_highlight(KeyCode key)
{
    Move move = move_for(key);
    if (move == move_none)
        return false;

    int16_t& menu = selection.current_menu;
    int16_t& item = selection.current_item;
    draw_item_plain(menu, item);
    int16_t count = menu_table.item_count[menu];
    switch (move) {
    case move_up:
        item = (int16_t)(item - 1);
        if (item < 1)
            item = count;
        break;
    case move_down:
        item = (int16_t)(item + 1);
        if (count < item)
            item = 1;
        break;
    case move_left:
        menu = (int16_t)(menu - 1);
        item = 1;
        if (menu < 1)
            menu = selection.menu_count;
        break;
    case move_right:
        menu = (int16_t)(menu + 1);
        if (menu > selection.menu_count)
            menu = 1;
        item = 1;
        break;
    case move_none:
        break;
    }
    draw_item_selected(menu, item);
    return true;
}
