// The host's formatting and number services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lightbar {

// Where the values of a format's conversions come from: typed arguments in
// the native host, words in emulated memory in the x86 host.
class FormatArguments {
public:
    virtual ~FormatArguments() = default;
    virtual int16_t next_int() = 0;
    virtual std::string next_text() = 0;
};

// "%s" copies a text unchanged, "%d" writes a signed decimal number, "%c"
// one character passed as a 16-bit value, "%%" a percent sign.  Any other
// "%" is copied as it stands.  Text that comes in through "%s" is never
// itself taken as a format.
std::string format_text(std::string_view format, FormatArguments& arguments);

// Optional leading blanks, an optional sign, decimal digits up to the first
// non-digit; no digits gives 0; the value wraps to 16 bits.
int16_t parse_int(std::string_view text);

}  // namespace lightbar
