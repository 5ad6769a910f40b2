// The menu configuration: what the plug-in shows and hands back.
#pragma once

#include "host/build_target.h"

// Slots are indexed directly by 1-based numbers; slot 0 of each kind stays
// empty, so a move that reaches number 0 finds an empty text and no hotkey.
constexpr int16_t MENU_SLOTS = 11;
constexpr int16_t ITEM_SLOTS = 24;
constexpr int16_t ITEM_TEXT_SIZE = 40;
constexpr int16_t ITEM_TEXT_MOST = 35;  // characters read into a 40-byte slot
constexpr int16_t VALUE_MOST = 5;       // characters read into the 8-byte value buffer
constexpr int16_t MAX_MENUS = 9;
constexpr int16_t MAX_ITEMS = 23;

struct MenuTable {
    int8_t column[MENU_SLOTS];
    int8_t row_base[MENU_SLOTS];  // the row just above item 1
    int8_t item_count[MENU_SLOTS];
    char item_text[MENU_SLOTS][ITEM_SLOTS][ITEM_TEXT_SIZE];
    uint8_t hotkey[MENU_SLOTS][ITEM_SLOTS];  // 0: the item has none
};

struct ColourSet {
    int16_t foretag;    // selected item
    int16_t backtag;
    int16_t foreuntag;  // every other item
    int16_t backuntag;
};

// The highlighted menu and item (1-based) and the number of menus loaded.
struct Selection {
    int16_t current_menu;
    int16_t current_item;
    int16_t menu_count;
};

extern MenuTable menu_table;
extern ColourSet colours;
extern Selection selection;

// Reads the whole configuration from `file` through the host, once per run.
void load_menu_table(ConfigName file);
