/*
 * Turns menu text into the bytes a terminal gets: CharsetOutput::write passes each chunk through
 * translate, which maps high bytes by table and encodes them with append_utf8.
 */
#include "terminal/charset.h"

namespace lightbar::terminal {

// The match is exact and case-sensitive, so "CP437" yields nullopt.
std::optional<Charset> charset_named(std::string_view name)
{
    if (name == "raw")
        return Charset::raw;
    if (name == "cp437")
        return Charset::cp437;
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example 0x2500, from byte 0xC4, becomes E2 94 80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string translate(std::string_view bytes, Charset charset)
{
    if (charset == Charset::raw)
        return std::string(bytes);
    std::string out;
    // Only a lower bound: each byte from 0x80 up grows to two or three.
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (byte < 0x80)
            out += static_cast<char>(byte);
        else
            append_utf8(out, CP437_HIGH[byte - 0x80]);
    }
    return out;
}

void CharsetOutput::write(std::string_view bytes)
{
    // Raw skips the copy translate would make; no state carries over between writes, so text may
    // be split anywhere.
    if (charset_ == Charset::raw)
        inner_.write(bytes);
    else
        inner_.write(translate(bytes, charset_));
}

}  // namespace lightbar::terminal
