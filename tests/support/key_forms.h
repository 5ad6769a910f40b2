// The forms in which real terminals send their keys, and the key each form
// is: the one list the tests of the key translation, of the sysop console's
// keys and of runs on a terminal all take their key forms from.
#pragma once

#include <string>
#include <vector>

#include "host/keys.h"

namespace lightbar::testing {

struct KeyForm {
    const char* name;
    std::string bytes;
    KeyCode key;  // KEY_NONE: a key the menu has no use for, or a report
};

inline const std::vector<KeyForm> KEY_FORMS = {
    {"Up, ANSI", "\x1b[A", KEY_UP},
    {"Down, ANSI", "\x1b[B", KEY_DOWN},
    {"Right, ANSI", "\x1b[C", KEY_RIGHT},
    {"Left, ANSI", "\x1b[D", KEY_LEFT},
    {"Up, application mode", "\x1bOA", KEY_UP},
    {"Down, application mode", "\x1bOB", KEY_DOWN},
    {"Right, application mode", "\x1bOC", KEY_RIGHT},
    {"Left, application mode", "\x1bOD", KEY_LEFT},
    {"Shift+Up", "\x1b[1;2A", KEY_UP},
    {"Ctrl+Down", "\x1b[1;5B", KEY_DOWN},
    {"Shift+Down", "\x1b[1;2B", KEY_DOWN},
    {"Alt+Right", "\x1b[1;3C", KEY_RIGHT},
    {"Ctrl+Shift+Left", "\x1b[1;6D", KEY_LEFT},
    {"Ctrl+Alt+Shift+Left", "\x1b[1;8D", KEY_LEFT},
    {"Home, ANSI", "\x1b[H", KEY_HOME},
    {"Home, application mode", "\x1bOH", KEY_HOME},
    {"Home, numbered 1", "\x1b[1~", KEY_HOME},
    {"Home, numbered 7", "\x1b[7~", KEY_HOME},
    {"End, ANSI K", "\x1b[K", KEY_END},
    {"End, xterm", "\x1b[F", KEY_END},
    {"End, application mode", "\x1bOF", KEY_END},
    {"End, numbered 4", "\x1b[4~", KEY_END},
    {"End, numbered 8", "\x1b[8~", KEY_END},
    {"Ctrl+End", "\x1b[1;5F", KEY_END},
    {"F1, SS3", "\x1bOP", KEY_F1},
    {"F1, numbered 11", "\x1b[11~", KEY_F1},
    {"F1, console", "\x1b[[A", KEY_F1},
    {"Ctrl+F1", "\x1b[1;5P", KEY_F1},
    {"Insert", "\x1b[2~", KEY_NONE},
    {"Delete", "\x1b[3~", KEY_NONE},
    {"Page Up", "\x1b[5~", KEY_NONE},
    {"Page Down", "\x1b[6~", KEY_NONE},
    {"Shift+Delete", "\x1b[3;2~", KEY_NONE},
    {"Ctrl+Delete", "\x1b[3;5~", KEY_NONE},
    {"F2, SS3", "\x1bOQ", KEY_NONE},
    {"F3, SS3", "\x1bOR", KEY_NONE},
    {"F4, SS3", "\x1bOS", KEY_NONE},
    {"F5", "\x1b[15~", KEY_NONE},
    {"F12", "\x1b[24~", KEY_NONE},
    {"F2, console", "\x1b[[B", KEY_NONE},
    {"F5, console", "\x1b[[E", KEY_NONE},
    {"Shift+Tab", "\x1b[Z", KEY_NONE},
    {"keypad 5", "\x1b[E", KEY_NONE},
    {"keypad 5, another form", "\x1b[G", KEY_NONE},
    {"keypad Enter, application mode", "\x1bOM", KEY_NONE},
    {"keypad 0, application mode", "\x1bOp", KEY_NONE},
    {"Shift+Up, rxvt", "\x1b[a", KEY_NONE},
    {"focus in", "\x1b[I", KEY_NONE},
    {"focus out", "\x1b[O", KEY_NONE},
    {"mouse click, X10 form", "\x1b[M !!", KEY_NONE},
    {"mouse click, SGR form", "\x1b[<0;12;4M", KEY_NONE},
    {"device attributes report", "\x1b[?1;2c", KEY_NONE},
    {"start of a paste", "\x1b[200~", KEY_NONE},
};

}  // namespace lightbar::testing
