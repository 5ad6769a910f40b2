/*
 * Turns the steps of the terminal's sequence reader into the editor's keys, and holds the table of
 * key help. Bytes go through feed(), which may append no key, one or two; what the reader still
 * holds when input pauses or ends comes out through flush(), so a caller needs both. The decoding
 * state lives in the sequence reader alone.
 */
#include "edit/edit_keys.h"

namespace lightbar::edit {
namespace {

constexpr char ESC = 0x1b;

// Shift is told apart for the four arrows alone: Home and End give the same key with or without
// it.
Key key_of(session::TerminalKey key, bool shifted)
{
    using session::TerminalKey;
    switch (key) {
    case TerminalKey::up: return {shifted ? Key::shift_up : Key::up};
    case TerminalKey::down: return {shifted ? Key::shift_down : Key::down};
    case TerminalKey::right: return {shifted ? Key::shift_right : Key::right};
    case TerminalKey::left: return {shifted ? Key::shift_left : Key::left};
    case TerminalKey::home: return {Key::home};
    case TerminalKey::end: return {Key::end};
    default: return {Key::other};
    }
}

}  // namespace

void KeyReader::feed(unsigned char byte, std::vector<Key>& keys)
{
    session::KeyStep step = sequences_.step(byte);
    switch (step.what) {
    case session::KeyStep::What::held:
    case session::KeyStep::What::cancelled:  // the start and the CAN or SUB dropped
        return;
    case session::KeyStep::What::plain:
        keys.push_back({Key::character, step.byte});
        return;
    case session::KeyStep::What::key:
        keys.push_back(key_of(step.key, step.shifted));
        return;
    case session::KeyStep::What::no_sequence:  // ESC before a byte that starts none: Esc, then the byte
        keys.push_back({Key::escape});
        // The byte itself has not become a key yet, so it is fed again: Esc comes first in `keys`,
        // then whatever the byte gives.
        feed(byte, keys);
        return;
    case session::KeyStep::What::broken:  // the start dropped; the byte counts by itself
        feed(byte, keys);
        return;
    }
}

void KeyReader::flush(std::vector<Key>& keys)
{
    // Only a single held ESC counts as a key; a sequence cut short, such as ESC and [, is released
    // without adding one.
    if (sequences_.holding() && sequences_.release() == std::string(1, ESC))
        keys.push_back({Key::escape});
}

const std::vector<KeyHelp>& key_list()
{
    static const std::vector<KeyHelp> list = {
        {"Up / Down", "select the item above / below"},
        {"Left / Right, Tab", "select the menu to the left / right"},
        {"Shift+arrows", "move the selected menu by one cell"},
        {"Enter", "edit the item's text (Enter keeps it, Esc cancels)"},
        {"k, then a key", "make that key the item's hotkey"},
        {"+ / -", "add an item after this one / remove this item"},
        {"N / X", "add a menu to the right / remove this menu"},
        {"f / F", "the bar's text colour: next / previous"},
        {"b / B", "the bar's background colour: next / previous"},
        {"g / G", "the other items' text colour: next / previous"},
        {"h / H", "the other items' background colour: next / previous"},
        {"u / r", "undo / redo"},
        {"Ctrl+S", "save (at once again: save despite errors)"},
        {"q", "quit (y / n when there are unsaved changes)"},
        {"?", "this list (any key goes back)"},
    };
    return list;
}

}  // namespace lightbar::edit
