#include "edit/edit_keys.h"

namespace lightbar::edit {
namespace {

constexpr unsigned char ESC = 0x1b;

Key arrow(char final_byte, bool shifted)
{
    switch (final_byte) {
    case 'A': return {shifted ? Key::shift_up : Key::up};
    case 'B': return {shifted ? Key::shift_down : Key::down};
    case 'C': return {shifted ? Key::shift_right : Key::right};
    case 'D': return {shifted ? Key::shift_left : Key::left};
    default: return {Key::other};
    }
}

// A complete sequence: its parameters and final byte.
Key sequence_key(const std::string& parameters, char final_byte)
{
    // "1;2" is Shift; xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4).
    bool shifted = false;
    size_t semicolon = parameters.find(';');
    if (semicolon != std::string::npos) {
        int modifier = std::atoi(parameters.c_str() + semicolon + 1);
        shifted = modifier >= 2 && ((modifier - 1) & 1);
    }
    if (final_byte >= 'A' && final_byte <= 'D')
        return arrow(final_byte, shifted);
    if (final_byte == 'a' || final_byte == 'b' || final_byte == 'c' || final_byte == 'd')  // rxvt's Shift+arrows
        return arrow(static_cast<char>(final_byte - 'a' + 'A'), true);
    if (final_byte == 'H')
        return {Key::home};
    if (final_byte == 'F')
        return {Key::end};
    if (final_byte == '~') {
        int number = std::atoi(parameters.c_str());
        if (number == 1 || number == 7)
            return {Key::home};
        if (number == 4 || number == 8)
            return {Key::end};
    }
    return {Key::other};
}

}  // namespace

void KeyReader::feed(unsigned char byte, std::vector<Key>& keys)
{
    switch (state_) {
    case State::ground:
        if (byte == ESC)
            state_ = State::escape;
        else
            keys.push_back({Key::character, byte});
        return;
    case State::escape:
        if (byte == '[' || byte == 'O') {
            state_ = State::sequence;
            parameters_.clear();
            return;
        }
        state_ = State::ground;
        keys.push_back({Key::escape});
        feed(byte, keys);
        return;
    case State::sequence:
        if (byte >= 0x20 && byte <= 0x3f) {
            if (parameters_.size() < 16)
                parameters_ += static_cast<char>(byte);
            return;
        }
        state_ = State::ground;
        if (byte >= 0x40 && byte <= 0x7e) {
            keys.push_back(sequence_key(parameters_, static_cast<char>(byte)));
            return;
        }
        feed(byte, keys);  // a control breaks the sequence off and counts by itself
        return;
    }
}

void KeyReader::flush(std::vector<Key>& keys)
{
    if (state_ == State::escape)
        keys.push_back({Key::escape});
    state_ = State::ground;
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
