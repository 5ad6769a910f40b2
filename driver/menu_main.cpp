// The entry of the plug-in's logic and its key loop.
#include "driver/driver.h"
#include "host/services.h"
#include "menu/menu_table.h"
#include "screen/screen.h"

namespace {

// Leaves the terminal in black on black, then places one keystroke.
void close_and_hand_back(int16_t character)
{
    set_foreground(0);
    set_background(0);
    stuff_keystroke(character);
}

}  // namespace

int16_t menu_main(int16_t argc, ArgVector argv)
{
    // Every run installs the hook, also one that ends at once.
    host_install_hook(HOOK_CONSOLE_KEY, console_key_hook, plugin_data_segment());
    if (argc < 1)
        return 0;

    load_menu_table(argument(argv, 1));
    selection.current_menu = 1;
    selection.current_item = 1;
    draw_menus();

    // One key per pass, with no pause and no time-out; the tests are made in
    // this order on the whole 16-bit code and the first match decides.
    for (;;) {
        KeyCode key = read_key();
        if (key == KEY_CTRL_S) {
            stuff_keystroke(KEY_ENTER);
            stuff_keystroke(KEY_ENTER);
            kit_exit();
        }
        if (move_highlight(key))
            continue;
        if (key == KEY_SEMICOLON)
            continue;
        if (key == KEY_ENTER) {
            uint8_t hotkey = menu_table.hotkey[selection.current_menu][selection.current_item];
            if (hotkey != 0) {
                close_and_hand_back(hotkey);
                return 0;
            }
            continue;
        }
        // Characters 1-254 as an unsigned code; 128-255 arrive from 0xFF80 up and fall outside.
        if ((uint16_t)key > 0 && (uint16_t)key < 255) {
            close_and_hand_back(key);
            return 0;
        }
    }
}
