#include "terminal/key_dialects.h"

namespace lightbar::terminal {
namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char CAN = 0x18;  // cancels a sequence
constexpr unsigned char SUB = 0x1a;  // cancels a sequence

// No key sequence has more parameter bytes than this; a longer one is
// something else (a report, garbage) and is dropped whole.
constexpr size_t MOST_PARAMETERS = 16;

bool is_parameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3f; }
bool is_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2f; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }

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

// The final letter the menu decodes for a numbered editing key (ESC "["
// number "~"), or 0: Home and End are the only ones it knows.
char numbered_key(int number)
{
    switch (number) {
    case 1: case 7: return 'H';
    case 4: case 8: return 'K';
    default: return 0;
    }
}

// The final letter the menu decodes for a lettered key, in both the
// ESC "[" and the ESC "O" form, or 0.
char lettered_key(char final_byte)
{
    switch (final_byte) {
    case 'A': case 'B': case 'C': case 'D': return final_byte;  // the arrows
    case 'H': return 'H';                                      // Home
    case 'F': case 'K': return 'K';                            // End
    default: return 0;
    }
}

}  // namespace

void KeyDialects::feed(std::string_view bytes, std::string& out)
{
    for (unsigned char byte : bytes) {
        switch (state_) {
        case State::ground:
            ground(byte, out);
            break;
        case State::escape:
            if (byte == '[') {
                state_ = State::csi;
            } else if (byte == 'O') {
                state_ = State::ss3;
            } else {
                // No sequence: the menu sees ESC and the byte, as sent.
                out += static_cast<char>(ESC);
                out += static_cast<char>(byte);
                restart();
            }
            break;
        case State::csi:
        case State::ss3:
        case State::discard:
            if (state_ == State::csi && parameters_.empty() && byte == '[') {
                state_ = State::linux_fkey;
            } else if (state_ == State::csi && parameters_.empty() && byte == 'M') {
                state_ = State::mouse;
                left_ = 3;
            } else if (is_parameter(byte) || is_intermediate(byte)) {
                if (state_ != State::discard) {
                    parameters_ += static_cast<char>(byte);
                    if (parameters_.size() > MOST_PARAMETERS)
                        state_ = State::discard;
                }
            } else if (is_final(byte)) {
                finish(static_cast<char>(byte), out);
            } else {
                // A control or a byte 128-255 breaks the sequence off: the
                // start is dropped and the byte counts on its own.
                restart();
                if (byte != CAN && byte != SUB)
                    ground(byte, out);
            }
            break;
        case State::linux_fkey:
            restart();  // ESC "[" "[" and a letter: F1..F5, no key of the menu's
            break;
        case State::mouse:
            if (--left_ == 0)
                restart();
            break;
        }
    }
}

void KeyDialects::ground(unsigned char byte, std::string& out)
{
    if (byte == ESC)
        state_ = State::escape;
    else
        out += static_cast<char>(byte);
}

void KeyDialects::finish(char final_byte, std::string& out)
{
    char key = 0;
    if (state_ != State::discard && plain(parameters_))
        key = final_byte == '~' && state_ == State::csi ? numbered_key(first_number(parameters_))
                                                        : lettered_key(final_byte);
    if (key != 0) {
        out += "\x1b[";
        out += key;
    }
    restart();
}

void KeyDialects::release(std::string& out)
{
    if (state_ == State::escape) {
        out += static_cast<char>(ESC);
    } else if ((state_ == State::csi || state_ == State::ss3) && parameters_.empty()) {
        out += static_cast<char>(ESC);
        out += state_ == State::csi ? '[' : 'O';
    }
    restart();
}

}  // namespace lightbar::terminal
