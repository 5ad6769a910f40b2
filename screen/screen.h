// Terminal output: colour and cursor sequences and the painting of items.
#pragma once

#include <stdint.h>

// Colour numbers are the PC's text-attribute numbers (0-15 foreground,
// 0-7 background); a number outside its table sends nothing.
void set_foreground(int16_t colour);
void set_background(int16_t colour);
// 1-based screen position; the sequence carries the row first.
void move_cursor(int16_t column, int16_t row);

void draw_item_plain(int16_t menu, int16_t item);
void draw_item_selected(int16_t menu, int16_t item);
// Every configured item of every menu, the one at the selection highlighted.
void draw_menus();
