// Text measured as a person sees it on the terminal: in columns, not bytes.
//
// On a UTF-8 locale a character takes the columns the C library's wcwidth
// gives it (East Asian wide characters 2, combining marks 0); a byte that is
// no part of a well-formed UTF-8 character, and a character wcwidth calls
// unprintable (a control byte), counts one column, as a byte counts today.
// On any other locale -- the C locale among them -- every byte is one
// character of one column.
//
// Only the character type is taken from the user's locale, never the
// numeric or any other category: numbers are read and written as in the C
// locale whatever the user's settings are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lightbar::screenmodel {

// Adopts the user's LC_CTYPE (setlocale(LC_CTYPE, "")), once at start-up,
// before any other thread runs.  False when the environment names a locale
// the system lacks; the C locale stays in force then.
bool adopt_user_character_type();

// True when the character type in force is UTF-8.
bool utf8_in_force();

// The columns `text` takes.
size_t text_columns(std::string_view text);

// The character that a cut after `bytes` bytes of `text` falls inside (its
// bytes, all of them, part of `text`); empty when the cut falls between two
// characters, at either end or past it.
std::string_view character_cut_by(std::string_view text, size_t bytes);

// The longest start of `text` of at most `bytes` bytes that ends between two
// characters.
std::string_view whole_characters_within(std::string_view text, size_t bytes);

// `text` in double quotes as one line of text a terminal only shows: on a
// UTF-8 locale its well-formed printable characters as themselves, every
// other byte (controls, backslashes, bytes of no well-formed character) as
// \xHH; on any other locale quoted_visible's plain ASCII.
std::string quoted_as_shown(std::string_view text);

}  // namespace lightbar::screenmodel
