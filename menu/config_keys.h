// The names of the configuration keys, as the loading builds them and as
// the tools that read a configuration parse them: one spelling for both.
// In the per-menu and per-item formats the first %c is the menu digit
// ('1' to '9'), the second the item letter ('A' for item 1 to 'W' for 23).
#pragma once

constexpr const char KEY_FORETAG[] = "foretag";
constexpr const char KEY_BACKTAG[] = "backtag";
constexpr const char KEY_FOREUNTAG[] = "foreuntag";
constexpr const char KEY_BACKUNTAG[] = "backuntag";
constexpr const char KEY_MENUS[] = "menus";

constexpr const char FORMAT_COLUMN[] = "menux%c";
constexpr const char FORMAT_ROW[] = "menuy%c";
constexpr const char FORMAT_ITEMS[] = "menu%citems";
constexpr const char FORMAT_TEXT[] = "menu%c_%c";
constexpr const char FORMAT_HOTKEY[] = "key%c_%c";
