// The image contract's values as the hosts and the image writer name them in
// their messages, made from the constants of host/image_contract.h at
// compile time, so that a message never states a value of its own.
// Freestanding: usable from g++ -m16 code.
#pragma once

#include <stdint.h>

#include "host/image_contract.h"

namespace image_contract {

// A short zero-terminated text built at compile time.
struct ContractText {
    char text[48] = {};
    unsigned length = 0;

    constexpr ContractText& add(char c)
    {
        text[length++] = c;
        return *this;
    }
    constexpr ContractText& add(const char* s)
    {
        while (*s)
            add(*s++);
        return *this;
    }
    constexpr ContractText& decimal(uint32_t value)
    {
        char digits[10] = {};
        unsigned n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n)
            add(digits[--n]);
        return *this;
    }
    constexpr ContractText& hex(uint32_t value, unsigned digits)
    {
        add("0x");
        while (digits--)
            add("0123456789ABCDEF"[(value >> (4 * digits)) & 15]);
        return *this;
    }
};

constexpr ContractText signature_text()
{
    return ContractText{}.add(static_cast<char>(SIGNATURE & 0xFF)).add(static_cast<char>(SIGNATURE >> 8));
}
// The kit version as a number (201) and as its release (2.01).
constexpr ContractText kit_version_text() { return ContractText{}.decimal(KIT_VERSION); }
constexpr ContractText kit_release_text()
{
    return ContractText{}.decimal(KIT_VERSION / 100).add('.').add(static_cast<char>('0' + KIT_VERSION / 10 % 10))
        .add(static_cast<char>('0' + KIT_VERSION % 10));
}
constexpr ContractText unfilled_slot_text() { return ContractText{}.hex(UNFILLED_SLOT, 8); }
constexpr ContractText guard_text()
{
    return ContractText{}.decimal(GUARD_WORDS).add(" words of ").hex(GUARD_WORD, 4);
}

inline constexpr ContractText SIGNATURE_TEXT = signature_text();
inline constexpr ContractText KIT_VERSION_TEXT = kit_version_text();
inline constexpr ContractText KIT_RELEASE_TEXT = kit_release_text();
inline constexpr ContractText UNFILLED_SLOT_TEXT = unfilled_slot_text();
inline constexpr ContractText GUARD_TEXT = guard_text();

}  // namespace image_contract
