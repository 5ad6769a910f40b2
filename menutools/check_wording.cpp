/*
 * Turns key codes, colour numbers and the screen's dimensions into the phrases from which findings
 * are built.
 */
#include "menutools/check_wording.h"

#include <cstdio>

#include "screenmodel/screen_model.h"

namespace lightbar::menutools {

std::string character_name(uint8_t c)
{
    switch (c) {
    case 9: return "Tab";
    case 13: return "Enter";
    case 19: return "Ctrl+S (code 19)";
    case 27: return "Esc";
    case 32: return "Space";
    default: break;
    }
    // Adding the code to '@' gives the letter of the control key: 1 becomes 'A'.
    if (c < 32)
        return "Ctrl+" + std::string(1, static_cast<char>('@' + c)) + " (code " + std::to_string(c) + ")";
    if (c >= 127) {
        char text[16];
        std::snprintf(text, sizeof text, "byte 0x%02X", c);
        return text;
    }
    return "'" + std::string(1, static_cast<char>(c)) + "'";
}

std::string colour_name(int colour, bool background)
{
    // Keeps the index below within the table's range; the empty result lets callers append it
    // without a test.
    if (colour < 0 || colour > (background ? 7 : 15))
        return "";
    return std::string(" (") + screenmodel::PC_COLOUR_NAMES[static_cast<size_t>(colour)] + ")";
}

std::string screen_size()
{
    return std::to_string(screenmodel::SCREEN_COLUMNS) + "x" + std::to_string(screenmodel::SCREEN_ROWS);
}

}  // namespace lightbar::menutools
