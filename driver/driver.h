// The driver: entry of the plug-in's logic, key input, dispatch and moves.
#pragma once

#include "host/build_target.h"

// A key: 0 for none, a plain character as its 8-bit code widened with its
// sign, an extended key as its PC scan code x 256.
typedef int16_t KeyCode;

enum : KeyCode {
    KEY_NONE = 0,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_CTRL_S = 19,  // DC3: hands back two carriage returns
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_SEMICOLON = 59,
    KEY_F1 = 0x3B00,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
};

// Polls after a lone ESC before it counts as the Escape key itself.
constexpr int16_t ESC_WAIT_POLLS = 1000;

// The one slot between the console hook (its only writer) and read_key
// (its only reader).
struct PendingKey {
    uint8_t full;
    KeyCode code;
};
extern PendingKey pending_key;

int16_t menu_main(int16_t argc, ArgVector argv);
KeyCode read_key();
int16_t console_key_hook(int16_t key);
void stuff_keystroke(int16_t character);

// The moves of the highlight; false when `key` is no move key.
bool move_highlight(KeyCode key);
