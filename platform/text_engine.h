// The formatting and number services of every host, written once: the
// native terminal host and the emulated x86 host (through HostServices) and
// the DOS host LBHOST (on far memory) all use these templates.  Freestanding
// (no library, no allocation) so that it compiles with g++ -m16.
//
// Written against three small concepts (a Text is small and passed by
// value, so that the bytes a sink writes cannot be taken to change it):
//   Text — `bool at(size_t index, char& c) const`: the byte at `index`, or
//          false past the text's end; read in order from index 0, and never
//          past the index where it first said false;
//   Args — `int16_t next_int()` and `next_text()` (a Text): the values of
//          the conversions, in the order the format takes them;
//   Sink — `void put(char)`: where the formatted bytes go, in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace lightbar::text_engine {

// A text of known length; zero bytes in it are bytes like any other.
struct SpanText {
    const char* text;
    size_t length;
    bool at(size_t index, char& c) const
    {
        if (index >= length)
            return false;
        c = text[index];
        return true;
    }
};

// A text ended by a zero byte.
struct ZeroText {
    const char* text;
    bool at(size_t index, char& c) const
    {
        c = text[index];
        return c != '\0';
    }
};

// Every byte of `text` to `sink`, unchanged.
template <class Text, class Sink>
void copy_text(const Text text, Sink& sink)
{
    char c;
    for (size_t i = 0; text.at(i, c); ++i)
        sink.put(c);
}

// `value` in decimal, with a '-' before a negative one.
template <class Sink>
void put_decimal(int16_t value, Sink& sink)
{
    char digits[6];
    int count = 0;
    int32_t v = value;
    if (v < 0) {
        sink.put('-');
        v = -v;
    }
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (count > 0)
        sink.put(digits[--count]);
}

// "%s" copies a text unchanged, "%d" writes a signed decimal number, "%c"
// one character passed as a 16-bit value (its low 8 bits), "%%" a percent
// sign; any other "%", and a "%" at the very end, is copied as it stands.
// Text that comes in through "%s" is never itself taken as a format, and no
// more values are taken than the format has conversions.
template <class Text, class Args, class Sink>
void format_text(const Text format, Args& args, Sink& sink)
{
    char c;
    for (size_t i = 0; format.at(i, c); ++i) {
        char next;
        if (c != '%' || !format.at(i + 1, next)) {
            sink.put(c);
            continue;
        }
        switch (next) {
        case 's': copy_text(args.next_text(), sink); break;
        case 'd': put_decimal(args.next_int(), sink); break;
        case 'c': sink.put(static_cast<char>(args.next_int() & 0xFF)); break;
        case '%': sink.put('%'); break;
        default: sink.put(c); continue;  // not a conversion: the '%' stands
        }
        ++i;
    }
}

// What a number service makes of a text, and how much of the text it took.
struct IntScan {
    int16_t value = 0;     // wrapped to 16 bits
    size_t digits = 0;     // the decimal digits taken; none gives value 0
    size_t end = 0;        // the index just past the last character taken
    bool wrapped = false;  // the number written lies outside -32768..32767
};

// Optional leading blanks (spaces, tabs), an optional sign, decimal digits
// up to the first non-digit; no digits gives 0; the value wraps to 16 bits.
template <class Text>
IntScan scan_int(const Text text)
{
    IntScan scan;
    size_t i = 0;
    char c = 0;
    bool more = text.at(i, c);
    while (more && (c == ' ' || c == '\t'))
        more = text.at(++i, c);
    bool negative = false;
    if (more && (c == '+' || c == '-')) {
        negative = c == '-';
        more = text.at(++i, c);
    }
    uint16_t value = 0;
    uint32_t magnitude = 0;  // held just past the largest 16-bit magnitude
    while (more && c >= '0' && c <= '9') {
        unsigned digit = static_cast<unsigned>(c - '0');
        value = static_cast<uint16_t>(value * 10u + digit);
        magnitude = magnitude * 10u + digit;
        if (magnitude > 32769u)
            magnitude = 32769u;
        ++scan.digits;
        more = text.at(++i, c);
    }
    if (negative)
        value = static_cast<uint16_t>(0u - value);
    scan.value = static_cast<int16_t>(value);
    scan.end = i;
    scan.wrapped = magnitude > (negative ? 32768u : 32767u);
    return scan;
}

template <class Text>
int16_t parse_int(const Text text)
{
    return scan_int(text).value;
}

}  // namespace lightbar::text_engine
