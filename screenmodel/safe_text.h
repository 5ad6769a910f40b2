// Text from outside (file names, configuration keys and values, bytes of an
// image) made safe to show: on a terminal, where a raw control byte would be
// obeyed, and in XML, which allows only some characters.
#pragma once

#include <string>
#include <string_view>

namespace lightbar::screenmodel {

// The code point of the well-formed UTF-8 sequence at `bytes[at]`, with `at`
// moved past it; or INVALID_UTF8, with `at` moved past the one byte that
// starts no such sequence (overlong forms, surrogates and values past
// U+10FFFF are not well-formed).
inline constexpr char32_t INVALID_UTF8 = 0xFFFFFFFF;
char32_t next_utf8(std::string_view bytes, size_t& at);

// UTF-8 taken a byte at a time, for bytes that come in pieces: a lead byte
// (C2-F4) and the continuation bytes (80-BF) its length asks for.  Each
// byte gives the handler what it completes, as (code, well_formed): a
// sequence's value (not well-formed when overlong, a surrogate or past
// U+10FFFF), or INVALID_UTF8 for a sequence broken off or a stray byte, or
// nothing while a sequence goes on.  A byte that breaks a sequence off gives
// INVALID_UTF8 and then what the byte is on its own.
class Utf8Decoder {
public:
    template <class Handler>
    void feed(unsigned char byte, Handler&& handler)
    {
        if (remaining_ > 0) {
            if ((byte & 0xC0) == 0x80) {
                code_ = (code_ << 6) | (byte & 0x3F);
                if (--remaining_ == 0)
                    handler(code_, code_ >= least_ && code_ <= 0x10FFFF && !(code_ >= 0xD800 && code_ <= 0xDFFF));
                return;
            }
            remaining_ = 0;
            handler(INVALID_UTF8, false);
        }
        if (byte < 0x80) {
            handler(static_cast<char32_t>(byte), true);
            return;
        }
        start(byte);
        if (remaining_ == 0)
            handler(INVALID_UTF8, false);
    }

    // A sequence was begun and not ended.
    bool pending() const { return remaining_ > 0; }
    // Drops the sequence begun.
    void reset() { remaining_ = 0; }

private:
    void start(unsigned char lead);

    char32_t code_ = 0;
    char32_t least_ = 0;  // the smallest value of the sequence's length: below it, overlong
    int remaining_ = 0;   // continuation bytes still to come
};

// `bytes` as one line that a terminal only shows: printable ASCII and
// well-formed UTF-8 pass; \n \r \t and ESC become "\n" "\r" "\t" "\e"; every
// other control byte (NUL, DEL, the C1 controls U+0080-U+009F) and every byte
// that is not part of well-formed UTF-8 becomes "\xHH".
std::string terminal_safe(std::string_view bytes);

// `text` in double quotes as given, for a message that is made safe where
// it is printed (terminal_safe).
std::string quoted(std::string_view text);

// `text` in double quotes, its control bytes, backslashes and bytes from
// 128 written as \xHH (lightbar::visible): one line of plain ASCII.
std::string quoted_visible(std::string_view text);

// True when a character may appear in an XML document and is no
// non-character: tab, line feed, carriage return, U+0020-U+D7FF,
// U+E000-U+FFFD less U+FDD0-U+FDEF, and the planes above less their last two
// code points.
bool xml_character(char32_t c);

}  // namespace lightbar::screenmodel
