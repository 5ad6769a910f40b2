// The driver: entry of the plug-in's logic, key input, dispatch and moves.
#pragma once

#include "host/build_target.h"
#include "host/keys.h"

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
