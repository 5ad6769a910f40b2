/*
 * Decodes UTF-8 strictly and, on top of that, escapes bytes for display. next_utf8 runs a fresh
 * Utf8Decoder at each call, so progress lives only in the caller's position. terminal_safe walks
 * its input that way, copying or escaping exactly the bytes each call consumed.
 */
#include "screenmodel/safe_text.h"

#include <cstdio>

#include "platform/host_services.h"

namespace lightbar::screenmodel {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string quoted_visible(std::string_view text) { return "\"" + visible(text) + "\""; }

void Utf8Decoder::start(unsigned char lead)
{
    // C0 and C1 could only begin overlong forms, so they leave remaining_ at 0, which feed reports
    // as INVALID_UTF8. least_ catches the longer ones: E0 80 80 decodes to 0, below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF)
        code_ = lead & 0x1F, remaining_ = 1, least_ = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        code_ = lead & 0x0F, remaining_ = 2, least_ = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        code_ = lead & 0x07, remaining_ = 3, least_ = 0x10000;
    else
        remaining_ = 0;
}

char32_t next_utf8(std::string_view bytes, size_t& at)
{
    Utf8Decoder decoder;
    char32_t code = 0;
    bool done = false;
    bool well_formed = false;
    size_t end = at;
    while (!done && end < bytes.size()) {
        decoder.feed(static_cast<unsigned char>(bytes[end++]), [&](char32_t c, bool whole) {
            // One byte can bring two results: in C3 41 the 41 gives INVALID_UTF8, then 'A'.
            // Keeping the first stops C3 from vanishing.
            if (!done)
                code = c, well_formed = whole, done = true;
        });
    }
    // Input that ends mid-sequence also lands here.
    if (!done || !well_formed) {
        ++at;  // only the first byte: the next may start a sequence of its own
        return INVALID_UTF8;
    }
    at = end;
    return code;
}

namespace {

void append_hex(std::string& out, unsigned char byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

}  // namespace

std::string terminal_safe(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        size_t start = at;
        char32_t c = next_utf8(bytes, at);
        // INVALID_UTF8 is 0xFFFFFFFF, which passes the range tests, so it needs its own.
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != INVALID_UTF8) {
            out.append(bytes.substr(start, at - start));
            continue;
        }
        switch (c) {
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case 0x1B: out += "\\e"; break;
        default:
            // U+0085 arrives as two bytes and becomes \xC2\x85.
            for (size_t i = start; i < at; ++i)
                append_hex(out, static_cast<unsigned char>(bytes[i]));
        }
    }
    return out;
}

bool xml_character(char32_t c)
{
    if (c == U'\t' || c == U'\n' || c == U'\r')
        return true;
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return false;
    if (c >= 0xFDD0 && c <= 0xFDEF)
        return false;
    // The mask ignores the plane and the lowest bit: 0x1FFFF gives 0xFFFE and is refused.
    return (c & 0xFFFE) != 0xFFFE;
}

}  // namespace lightbar::screenmodel
