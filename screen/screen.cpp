#include "screen/screen.h"

#include "host/services.h"
#include "menu/menu_table.h"
#include "screen/colour_order.h"

namespace {

// Foregrounds 0-7 reset every attribute (background and intensity
// included) with parameter 0; 8-15 add intensity and leave the background
// alone.  The colour digit comes from the PC's colour order (COLOUR_DIGIT).
struct ColourSequence {
    char text[8];
};

constexpr ColourSequence foreground_sequence(int colour)
{
    return {{'\x1b', '[', colour < 8 ? '0' : '1', ';', '3', COLOUR_DIGIT[colour & 7], 'm', '\0'}};
}

constexpr ColourSequence background_sequence(int colour)
{
    return {{'\x1b', '[', '4', COLOUR_DIGIT[colour & 7], 'm', '\0', '\0', '\0'}};
}

template <int Count, ColourSequence (*Make)(int)>
struct ColourTable {
    ColourSequence sequence[Count];
    constexpr ColourTable() : sequence{}
    {
        for (int colour = 0; colour < Count; ++colour)
            sequence[colour] = Make(colour);
    }
};

constexpr ColourTable<16, foreground_sequence> foreground_table;
constexpr ColourTable<8, background_sequence> background_table;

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
        host_print(foreground_table.sequence[colour].text);
}

void set_background(int16_t colour)
{
    if (colour >= 0 && colour < 8)
        host_print(background_table.sequence[colour].text);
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
