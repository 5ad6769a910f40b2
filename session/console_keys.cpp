#include "session/console_keys.h"
#include "host/keys.h"

namespace lightbar::session {
namespace {


// The extended key code (scan code x 256) of a key the console hook takes,
// or 0 for one it has none for.
uint16_t extended_code(TerminalKey key)
{
    switch (key) {
    case TerminalKey::f1: return KEY_F1;
    case TerminalKey::home: return KEY_HOME;
    case TerminalKey::up: return KEY_UP;
    case TerminalKey::left: return KEY_LEFT;
    case TerminalKey::right: return KEY_RIGHT;
    case TerminalKey::end: return KEY_END;
    case TerminalKey::down: return KEY_DOWN;
    case TerminalKey::other_key:
    case TerminalKey::report: return 0;
    }
    return 0;
}

void plain(const std::string& bytes, std::vector<Key>& keys)
{
    for (char c : bytes)
        keys.push_back({static_cast<uint8_t>(c), 0});
}

}  // namespace

void ConsoleKeyDecoder::feed(std::string_view bytes, std::vector<Key>& keys)
{
    for (unsigned char byte : bytes)
        take(byte, keys);
}

void ConsoleKeyDecoder::take(unsigned char byte, std::vector<Key>& keys)
{
    KeyStep step = reader_.step(byte);
    switch (step.what) {
    case KeyStep::What::held:
        break;
    case KeyStep::What::plain:
        keys.push_back({byte, 0});
        break;
    case KeyStep::What::key:
        if (uint16_t code = extended_code(step.key))
            keys.push_back({0, code});
        break;
    case KeyStep::What::cancelled:
        plain(step.start, keys);
        keys.push_back({byte, 0});
        break;
    case KeyStep::What::no_sequence:
    case KeyStep::What::broken:
        // Not a sequence after all: the start is plain characters, and the
        // byte is read afresh (it may start a sequence of its own).
        plain(step.start, keys);
        take(byte, keys);
        break;
    }
}

void ConsoleKeyDecoder::release(std::vector<Key>& keys)
{
    plain(reader_.release(), keys);
}

}  // namespace lightbar::session
