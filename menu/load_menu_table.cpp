#include "menu/menu_table.h"

#include "host/services.h"
#include "menu/config_keys.h"

// All zero until loading: every slot empty, no text, no hotkey.
MenuTable menu_table;
ColourSet colours;
Selection selection;

namespace {

// Handed to the host, so kept in static storage (see host/services.h).
char key_name[20];
char value[8];  // not cleared between reads: a key the reader leaves untouched repeats the last value

int16_t read_number(ConfigName file, const char* key)
{
    host_read_config(file, key, value, VALUE_MOST);
    return host_parse_int(value);
}

int16_t read_built_number(ConfigName file, const char* format, int16_t digit)
{
    host_format(key_name, format, digit);
    return read_number(file, key_name);
}

}  // namespace

void load_menu_table(ConfigName file)
{
    colours.foretag = read_number(file, KEY_FORETAG);
    colours.backtag = read_number(file, KEY_BACKTAG);
    colours.foreuntag = read_number(file, KEY_FOREUNTAG);
    colours.backuntag = read_number(file, KEY_BACKUNTAG);

    selection.menu_count = read_number(file, KEY_MENUS);
    if (selection.menu_count > MAX_MENUS)
        selection.menu_count = MAX_MENUS;
    // A negative count reads no menu either way; held at 0 it also keeps the
    // moves from stepping below menu slot 0.
    if (selection.menu_count < 0)
        selection.menu_count = 0;

    for (int16_t m = 1; m <= selection.menu_count; ++m) {
        int16_t digit = (int16_t)('0' + m);
        menu_table.column[m] = (int8_t)read_built_number(file, FORMAT_COLUMN, digit);
        menu_table.row_base[m] = (int8_t)((int8_t)read_built_number(file, FORMAT_ROW, digit) - 1);
        int8_t count = (int8_t)read_built_number(file, FORMAT_ITEMS, digit);
        if (count > MAX_ITEMS)
            count = MAX_ITEMS;
        // As for the menu count: a negative item count reads nothing and is held at 0.
        if (count < 0)
            count = 0;
        menu_table.item_count[m] = count;

        for (int16_t j = 1; j <= count; ++j) {
            int16_t letter = (int16_t)('@' + j);
            host_format(key_name, FORMAT_TEXT, digit, letter);
            host_read_config(file, key_name, menu_table.item_text[m][j], ITEM_TEXT_MOST);
            host_format(key_name, FORMAT_HOTKEY, digit, letter);
            host_read_config(file, key_name, value, VALUE_MOST);
            menu_table.hotkey[m][j] = (uint8_t)value[0];
        }
    }
}
