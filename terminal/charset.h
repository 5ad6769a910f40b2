// Character sets of menu texts.  Menus for BBS terminals are usually written
// in code page 437 (box, shade and accented characters in bytes 128-255); a
// modern terminal expects UTF-8.  The translation leaves bytes 0-127 as they
// are, so every control sequence (all ASCII) passes unchanged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace lightbar::terminal {

enum class Charset {
    raw,    // bytes pass unchanged
    cp437,  // bytes 128-255 become the UTF-8 of their code page 437 character
};

// "raw" or "cp437"; nothing for any other name.
std::optional<Charset> charset_named(std::string_view name);

// The Unicode code points of code page 437 bytes 128-255, indexed by byte - 128.
// Code page 437, bytes 128-255, eight to a line.
inline constexpr std::array<char32_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// The code point a terminal shows for `byte` under code page 437: bytes
// below 128 are ASCII (controls stay controls).
constexpr char32_t cp437_code_point(unsigned char byte)
{
    return byte < 0x80 ? byte : CP437_HIGH[byte - 0x80];
}

void append_utf8(std::string& out, char32_t code_point);

// `bytes` as the terminal should receive them.
std::string translate(std::string_view bytes, Charset charset);

// An Output that translates everything written through it before handing
// it on; with Charset::raw it passes bytes unchanged.
class CharsetOutput : public Output {
public:
    CharsetOutput(Output& inner, Charset charset) : inner_(inner), charset_(charset) {}
    void write(std::string_view bytes) override;
    void flush() override { inner_.flush(); }

private:
    Output& inner_;
    Charset charset_;
};

}  // namespace lightbar::terminal
