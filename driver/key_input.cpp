// Key input: the user's characters from the host's poll, ANSI cursor-key
// sequences decoded, and extended keys captured from the host's console.
#include "driver/driver.h"
#include "host/services.h"

PendingKey pending_key;  // empty when the image is loaded

namespace {

enum DecodeState { ground, after_esc, after_bracket };

KeyCode poll()
{
    return (KeyCode)(int8_t)host_poll_key();
}

// ESC "[" and a final letter; a letter outside the menu's table is itself.
KeyCode final_letter(KeyCode character)
{
    KeyCode key = key_for_final((char)character);
    return key != KEY_NONE ? key : character;
}

// The seven extended keys the console hook takes.
bool is_captured_key(KeyCode key)
{
    switch (key) {
    case KEY_F1: case KEY_HOME: case KEY_UP: case KEY_LEFT:
    case KEY_RIGHT: case KEY_END: case KEY_DOWN:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Never waits for a key: at most ESC_WAIT_POLLS + 2 polls (the first, up to
// ESC_WAIT_POLLS after a lone ESC, one after "[").  Decoding state lives in
// this call only, so a sequence cut across calls is never joined.
KeyCode read_key()
{
    DecodeState state = ground;
    for (;;) {
        KeyCode character = poll();
        // The pending console key is handed over only where a poll of its
        // own finds nothing: a character from the user always goes first.
        if (character == 0) {
            if (pending_key.full) {
                pending_key.full = 0;
                return pending_key.code;
            }
            return KEY_NONE;
        }
        if (state == ground) {
            if (character != KEY_ESC)
                return character;
            int16_t wait = ESC_WAIT_POLLS;
            do {
                character = poll();
            } while (character == 0 && --wait > 0);
            if (character == 0)
                return KEY_ESC;
            state = after_esc;
        }
        if (state == after_esc) {
            if (character != CSI_BRACKET)
                return character;  // the ESC is dropped
            state = after_bracket;
            continue;  // exactly one more poll
        }
        return final_letter(character);
    }
}

// Called by the host from within one of its services, with the plug-in's
// data segment active; calls nothing and writes no output.
int16_t console_key_hook(int16_t key)
{
    if (!is_captured_key(key))
        return 0;
    pending_key.full = 1;  // a key already waiting is replaced
    pending_key.code = key;
    return 1;
}

void stuff_keystroke(int16_t character)
{
    bios_store_keystroke((uint8_t)character, 0);
}
