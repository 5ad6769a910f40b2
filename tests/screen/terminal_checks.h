// What a person sees of the two-menu test menu on a rendered terminal.
#pragma once

#include <string>

#include "platform/host_services.h"

#include "screen_fixtures.h"
#include "vterm_screen.h"

namespace lightbar::testing {

// The item's text stands at its place in the given colours.
inline bool shows_item(const VtermScreen& screen, const Item& item, int foreground, int background)
{
    std::string text = item.text;
    if (screen.text(item.column, item.row, static_cast<int>(text.size())) != text)
        return false;
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        SeenCell cell = screen.cell(item.column + i, item.row);
        if (cell.foreground != foreground || cell.background != background)
            return false;
    }
    return true;
}

// Every item of the test menu in place, only `selected` (an index into
// TWO_MENUS_ITEMS) in the bar's colours.
inline bool shows_menus_with_bar_on(const VtermScreen& screen, int selected)
{
    int index = 0;
    for (const Item& item : TWO_MENUS_ITEMS) {
        bool bar = index++ == selected;
        if (!shows_item(screen, item, bar ? BAR_FOREGROUND : PLAIN_FOREGROUND,
                        bar ? BAR_BACKGROUND : PLAIN_BACKGROUND))
            return false;
    }
    return true;
}

// Which item is in the bar's colours, as text, for failure messages.
inline std::string describe(const VtermScreen& screen)
{
    std::string out;
    for (const Item& item : TWO_MENUS_ITEMS) {
        SeenCell cell = screen.cell(item.column, item.row);
        out += std::string(item.text) + ": '" + screen.text(item.column, item.row, 5) + "' colours " +
               std::to_string(cell.foreground) + " on " + std::to_string(cell.background) + "\n";
    }
    return out + screen.all_text();
}

}  // namespace lightbar::testing
