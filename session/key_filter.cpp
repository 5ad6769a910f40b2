/*
 * Judges each character by how far an ESC "[" sequence has come, remembered between calls.
 */
#include "session/key_filter.h"

#include "host/keys.h"

namespace lightbar::session {

bool HotkeysOnly::passes(uint8_t character)
{
    if (!loaded_)
        loaded_ = hotkeys_ ? hotkeys_() : std::set<uint8_t>{};
    // Cleared before the tests, so a sequence ends after one more character: in ESC "[" A A, the
    // second A must be a hotkey to pass.
    int after = after_escape_;
    after_escape_ = 0;
    KeyCode key = static_cast<KeyCode>(character);
    if (character == KEY_ESC) {
        after_escape_ = 1;
        return true;
    }
    if (after == 1 && character == CSI_BRACKET) {
        after_escape_ = 2;
        return true;
    }
    // Any other letter here is judged below as if typed alone, though its ESC "[" has already gone
    // on.
    if (after == 2 && key_for_final(static_cast<char>(character)) != KEY_NONE)
        return true;
    if (character == KEY_CTRL_S)
        return ctrl_s_;
    return character == KEY_NONE || character == KEY_ENTER || character == KEY_CTRL_C ||
           is_move_character(key) || loaded_->count(character) != 0;
}

}  // namespace lightbar::session
