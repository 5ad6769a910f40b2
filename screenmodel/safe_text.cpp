/*
 * Decodes UTF-8 one character at a time and uses that to rewrite outside bytes as text a terminal
 * shows. next_utf8 moves the caller's position on by at least one byte whatever it finds, so
 * terminal_safe can loop on it to the end of the input and copy or escape exactly the bytes each
 * step consumed. The XML test stands apart and judges a code point already decoded.
 */
#include "screenmodel/safe_text.h"

#include <cstdio>

#include "platform/host_services.h"

namespace lightbar::screenmodel {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string quoted_visible(std::string_view text) { return "\"" + visible(text) + "\""; }

// `at` must be below bytes.size(): the lead byte is read without a check.
char32_t next_utf8(std::string_view bytes, size_t& at)
{
    unsigned char lead = static_cast<unsigned char>(bytes[at]);
    size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;  // the smallest value of that length: below it, overlong
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        ++at;
        return INVALID_UTF8;
    }
    if (bytes.size() - at < length) {
        ++at;
        return INVALID_UTF8;
    }
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return INVALID_UTF8;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused; `at` passes only the lead byte, so each
    // 80 is then judged alone.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return INVALID_UTF8;
    }
    at += length;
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
        // INVALID_UTF8 is a huge value that would pass c >= 0x20, so it needs its own test.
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
            // A refused character may span several bytes: U+0085 is written as \xC2\x85.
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
    // Ignoring the lowest bit catches both last code points of a plane, such as 0x1FFFE and
    // 0x1FFFF.
    return (c & 0xFFFE) != 0xFFFE;
}

}  // namespace lightbar::screenmodel
