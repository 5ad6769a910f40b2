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
