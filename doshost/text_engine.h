// The formatting and number services of the DOS host, written against
// three small concepts so that the same code runs on far memory in DOS and
// on plain arrays in the native tests:
//   Text  — `char at(uint16_t index) const`, a zero byte ends it;
//   Args  — `int16_t next_int()`, `Text next_text()`: the conversion values;
//   Sink  — `void put(char)`: where the formatted bytes go.
#pragma once

#include <stdint.h>

namespace doshost {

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
// one character passed as a 16-bit value, "%%" a percent sign; any other
// "%" is copied as it stands.  Text that comes in through "%s" is never
// itself taken as a format.
template <class Text, class Args, class Sink>
void format_text(const Text& format, Args& args, Sink& sink)
{
    for (uint16_t i = 0; i != 0xFFFF; ++i) {
        char c = format.at(i);
        if (c == '\0')
            return;
        char next = c == '%' ? format.at(static_cast<uint16_t>(i + 1)) : '\0';
        if (next == '\0') {
            sink.put(c);
            continue;
        }
        switch (next) {
        case 's': {
            auto text = args.next_text();
            for (uint16_t j = 0; j != 0xFFFF; ++j) {
                char t = text.at(j);
                if (t == '\0')
                    break;
                sink.put(t);
            }
            break;
        }
        case 'd': put_decimal(args.next_int(), sink); break;
        case 'c': sink.put(static_cast<char>(args.next_int() & 0xFF)); break;
        case '%': sink.put('%'); break;
        default: sink.put(c); continue;  // not a conversion: the '%' stands
        }
        ++i;
    }
}

// Optional leading blanks, an optional sign, decimal digits up to the first
// non-digit; no digits gives 0; the value wraps to 16 bits.
template <class Text>
int16_t parse_int(const Text& text)
{
    uint16_t i = 0;
    while (text.at(i) == ' ' || text.at(i) == '\t')
        ++i;
    bool negative = false;
    if (text.at(i) == '+' || text.at(i) == '-')
        negative = text.at(i++) == '-';
    uint16_t value = 0;
    for (char c = text.at(i); c >= '0' && c <= '9'; c = text.at(++i))
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    if (negative)
        value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

}  // namespace doshost
