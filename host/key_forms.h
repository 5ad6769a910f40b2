// The key forms real terminals send, stated once for every host that
// translates a terminal's or a caller's keys into the forms the menu
// decodes (ESC "[" and one final letter, host/keys.h).  Terminals send the
// arrows, Home and End as ESC "[" or ESC "O" and a final letter, with or
// without modifiers ("1;5"), and editing keys as ESC "[" number "~".
// Freestanding: usable from g++ -m16 code.
#pragma once

#include "host/keys.h"

// Normal cursor-key mode (the arrows send ESC "[" A..D) and the numeric
// keypad (its digits): the modes every host sets on the user's terminal
// before the first paint.
constexpr char NORMAL_KEY_MODES[] = "\x1b[?1l\x1b>";

// A key as its form names it.
enum class FormKey : uint8_t { up, down, right, left, home, end, f1, other };

// The final letter of a key in both the ESC "[" and the ESC "O" form; the
// parameters (modifiers) do not change the key.
struct LetteredForm {
    char final_byte;
    FormKey key;
};
constexpr LetteredForm LETTERED_FORMS[] = {
    {'A', FormKey::up},   {'B', FormKey::down}, {'C', FormKey::right},
    {'D', FormKey::left}, {'H', FormKey::home}, {'F', FormKey::end},
    {'K', FormKey::end},  {'P', FormKey::f1},
};

// ESC "[" number "~": the editing-key numbers of the VT220 and its heirs.
struct NumberedForm {
    int16_t number;
    FormKey key;
};
constexpr NumberedForm NUMBERED_FORMS[] = {
    {1, FormKey::home}, {7, FormKey::home}, {4, FormKey::end},
    {8, FormKey::end},  {11, FormKey::f1},
};

constexpr FormKey lettered_form(char final_byte)
{
    for (const LetteredForm& form : LETTERED_FORMS)
        if (form.final_byte == final_byte)
            return form.key;
    return FormKey::other;
}

constexpr FormKey numbered_form(int number)
{
    for (const NumberedForm& form : NUMBERED_FORMS)
        if (form.number == number)
            return form.key;
    return FormKey::other;
}

// The final letter the menu decodes after ESC "[" for a key; 0 for a key
// it has none for, whose sequence reaches the menu as nothing at all.
constexpr char menu_final_for(FormKey key)
{
    return key == FormKey::up ? CSI_FINAL_UP
         : key == FormKey::down ? CSI_FINAL_DOWN
         : key == FormKey::right ? CSI_FINAL_RIGHT
         : key == FormKey::left ? CSI_FINAL_LEFT
         : key == FormKey::home ? CSI_FINAL_HOME
         : key == FormKey::end ? CSI_FINAL_END
         : 0;
}

// Bytes of a key sequence after its introducer: parameters 0x30-0x3F,
// intermediates 0x20-0x2F, and the one final byte 0x40-0x7E.
constexpr bool is_sequence_parameter(uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
constexpr bool is_sequence_intermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
constexpr bool is_sequence_final(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The key of a complete sequence: `csi` for ESC "[" (else ESC "O"), its
// parameter and intermediate bytes, its final byte.  Parameters other than
// digits and ";" make no key (a private report).
constexpr FormKey form_key(bool csi, const char* parameters, uint8_t count, char final_byte)
{
    int number = 0;
    bool numbering = true;
    for (uint8_t i = 0; i < count; ++i) {
        const char c = parameters[i];
        if (c != ';' && (c < '0' || c > '9'))
            return FormKey::other;
        if (c == ';')
            numbering = false;
        else if (numbering && number <= 1000)
            number = number * 10 + (c - '0');
    }
    if (csi && final_byte == '~')
        return numbered_form(number);
    return lettered_form(final_byte);
}
