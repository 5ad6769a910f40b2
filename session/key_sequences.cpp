#include "session/key_sequences.h"

#include "host/key_forms.h"

namespace lightbar::session {
namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char CAN = 0x18;  // cancels a sequence
constexpr unsigned char SUB = 0x1a;  // cancels a sequence

// No key sequence has more parameter bytes than this; a longer one is
// something else (a report, garbage) and is dropped whole.
constexpr size_t MOST_PARAMETERS = 16;
constexpr size_t INTRODUCER = 2;  // ESC and "[" or "O"
constexpr int MOUSE_REPORT_BYTES = 3;  // after ESC "[" "M": button, column, row

// Digits and semicolons only: a key's parameters (a number, a modifier),
// not a private report.
bool plain(const std::string& parameters)
{
    for (char c : parameters)
        if (!(c == ';' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The first number of the parameters; 0 when there is none.
int first_number(const std::string& parameters)
{
    int value = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > 1000)
            break;
    }
    return value;
}

// Whether the modifier parameter (the second number: 1 + Shift 1, Alt 2,
// Ctrl 4, ...) holds Shift.
bool shift_among(const std::string& parameters)
{
    size_t semicolon = parameters.find(';');
    if (semicolon == std::string::npos)
        return false;
    int modifier = first_number(parameters.substr(semicolon + 1));
    return modifier >= 2 && ((modifier - 1) & 1) != 0;
}

// The key a form names, in the reader's terms.
TerminalKey terminal_key(FormKey key)
{
    switch (key) {
    case FormKey::up: return TerminalKey::up;
    case FormKey::down: return TerminalKey::down;
    case FormKey::right: return TerminalKey::right;
    case FormKey::left: return TerminalKey::left;
    case FormKey::home: return TerminalKey::home;
    case FormKey::end: return TerminalKey::end;
    case FormKey::f1: return TerminalKey::f1;
    case FormKey::other: break;
    }
    return TerminalKey::other_key;
}

}  // namespace

KeyStep KeySequenceReader::step(unsigned char byte)
{
    switch (state_) {
    case State::ground:
        if (byte != ESC)
            return {KeyStep::What::plain, TerminalKey::other_key, false, byte, {}};
        state_ = State::escape;
        held_.assign(1, static_cast<char>(ESC));
        return {};
    case State::escape:
        if (byte != '[' && byte != 'O')
            return end_start(KeyStep::What::no_sequence, byte);
        state_ = byte == '[' ? State::csi : State::ss3;
        held_ += static_cast<char>(byte);
        return {};
    case State::console_fkey:
        return complete(byte == 'A' ? TerminalKey::f1 : TerminalKey::other_key);
    case State::mouse:
        held_ += static_cast<char>(byte);
        if (--left_ == 0)
            return complete(TerminalKey::report);
        return {};
    case State::csi:
    case State::ss3:
    case State::discard:
        break;
    }
    return in_sequence(byte);
}

KeyStep KeySequenceReader::in_sequence(unsigned char byte)
{
    bool introduced_only = state_ == State::csi && held_.size() == INTRODUCER;
    if (introduced_only && (byte == '[' || byte == 'M')) {
        state_ = byte == '[' ? State::console_fkey : State::mouse;
        left_ = MOUSE_REPORT_BYTES;  // counted in `mouse` only
        held_ += static_cast<char>(byte);
        return {};
    }
    if (is_sequence_parameter(byte) || is_sequence_intermediate(byte)) {
        if (state_ != State::discard) {
            held_ += static_cast<char>(byte);
            if (held_.size() > INTRODUCER + MOST_PARAMETERS) {
                state_ = State::discard;
                held_.clear();
            }
        }
        return {};
    }
    if (is_sequence_final(byte)) {
        bool shifted = state_ != State::discard && shift_among(held_.substr(INTRODUCER));
        KeyStep step = complete(finished(static_cast<char>(byte)));
        step.shifted = shifted && step.key != TerminalKey::report;
        return step;
    }
    return end_start(byte == CAN || byte == SUB ? KeyStep::What::cancelled : KeyStep::What::broken, byte);
}

TerminalKey KeySequenceReader::finished(char final_byte) const
{
    if (state_ == State::discard)
        return TerminalKey::report;
    std::string parameters = held_.substr(INTRODUCER);
    if (!plain(parameters))
        return TerminalKey::report;
    if (state_ == State::csi && parameters.empty() && (final_byte == 'I' || final_byte == 'O'))
        return TerminalKey::report;  // focus in, focus out
    if (state_ == State::csi && final_byte == '~')
        return terminal_key(numbered_form(first_number(parameters)));
    return terminal_key(lettered_form(final_byte));
}

KeyStep KeySequenceReader::complete(TerminalKey key)
{
    state_ = State::ground;
    held_.clear();
    return {KeyStep::What::key, key, false, 0, {}};
}

KeyStep KeySequenceReader::end_start(KeyStep::What what, unsigned char byte)
{
    return {what, TerminalKey::other_key, false, byte, release()};
}

std::string KeySequenceReader::release()
{
    std::string start;
    start.swap(held_);
    state_ = State::ground;
    return start;
}

}  // namespace lightbar::session
