#include "screen/screen.h"

#include "host/services.h"
#include "menu/menu_table.h"

namespace {

// The PC's colour order differs from the terminal's: numbers 0-7 map to
// colour digits 0,4,2,6,1,5,3,7.  Foregrounds 0-7 reset every attribute
// (background and intensity included) with parameter 0; 8-15 add intensity
// and leave the background alone.
constexpr const char* foreground_table[16] = {
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m",
    "\x1b[0;31m", "\x1b[0;35m", "\x1b[0;33m", "\x1b[0;37m",
    "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
};

constexpr const char* background_table[8] = {
    "\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
    "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m",
};

// Two 16-bit numbers give at most 16 characters; handed to the host, so static.
char cursor_buffer[80];

// Item texts always travel as the argument of "%s": a "%" in a text is shown, never interpreted.
void print_text(const char* text) { host_print("%s", text); }

void draw_item(int16_t menu, int16_t item, int16_t foreground, int16_t background)
{
    move_cursor(menu_table.column[menu], (int16_t)(menu_table.row_base[menu] + item));
    set_foreground(foreground);
    set_background(background);
    print_text(menu_table.item_text[menu][item]);
}

}  // namespace

void set_foreground(int16_t colour)
{
    if (colour >= 0 && colour < 16)
        host_print(foreground_table[colour]);
}

void set_background(int16_t colour)
{
    if (colour >= 0 && colour < 8)
        host_print(background_table[colour]);
}

void move_cursor(int16_t column, int16_t row)
{
    host_format(cursor_buffer, "\x1b[%d;%dH", row, column);
    print_text(cursor_buffer);
}

void draw_item_plain(int16_t menu, int16_t item)
{
    draw_item(menu, item, colours.foreuntag, colours.backuntag);
}

void draw_item_selected(int16_t menu, int16_t item)
{
    draw_item(menu, item, colours.foretag, colours.backtag);
    // Leaves the selected foreground on black.
    set_background(0);
}

void draw_menus()
{
    for (int16_t m = 1; m <= selection.menu_count; ++m) {
        for (int16_t i = 1; i <= menu_table.item_count[m]; ++i) {
            bool selected = (i == selection.current_item && m == selection.current_menu);
            draw_item(m, i, selected ? colours.foretag : colours.foreuntag,
                      selected ? colours.backtag : colours.backuntag);
        }
    }
}
