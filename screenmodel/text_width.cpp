#include "screenmodel/text_width.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <wchar.h>  // wcwidth, which <cwchar> does not declare

#include "platform/host_services.h"
#include "screenmodel/safe_text.h"

namespace lightbar::screenmodel {
namespace {

// One character of `text` from `at`: its length in bytes and its columns.
struct Character {
    size_t bytes = 1;
    size_t columns = 1;
};

Character character_at(std::string_view text, size_t at, bool utf8)
{
    Character character;
    if (!utf8)
        return character;
    unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
        // ASCII is its own character: a NUL takes no column, every other
        // byte one (a control as the fallback below counts it).
        character.columns = first == 0 ? 0 : 1;
        return character;
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2))
        return character;  // not well-formed, or cut off by the end: one byte, one column
    if (length == 0)
        length = 1;  // NUL
    character.bytes = length;
    int columns = ::wcwidth(wide);
    character.columns = columns < 0 ? 1 : static_cast<size_t>(columns);
    return character;
}

}  // namespace

bool adopt_user_character_type()
{
    return std::setlocale(LC_CTYPE, "") != nullptr;
}

bool utf8_in_force()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

size_t text_columns(std::string_view text)
{
    bool utf8 = utf8_in_force();
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        Character character = character_at(text, at, utf8);
        columns += character.columns;
        at += character.bytes;
    }
    return columns;
}

std::string_view character_cut_by(std::string_view text, size_t bytes)
{
    bool utf8 = utf8_in_force();
    for (size_t at = 0; at < text.size() && at < bytes;) {
        Character character = character_at(text, at, utf8);
        // For an "a" followed by a two-byte character, a cut after 2 bytes returns that character,
        // since 1 + 2 > 2; a cut after 1 or 3 returns nothing.
        if (at + character.bytes > bytes)
            return text.substr(at, character.bytes);
        at += character.bytes;
    }
    return {};
}

std::string_view whole_characters_within(std::string_view text, size_t bytes)
{
    std::string_view cut = character_cut_by(text, bytes);
    // The cut character is a view into `text` itself, so the pointer difference is the offset
    // where it begins.
    if (!cut.empty())
        return text.substr(0, static_cast<size_t>(cut.data() - text.data()));
    return text.substr(0, bytes);
}

std::string quoted_as_shown(std::string_view text)
{
    if (!utf8_in_force())
        return quoted_visible(text);
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        char32_t c = next_utf8(text, at);
        // Starting the upper range at 0xA0 leaves out the C1 controls U+0080 to U+009F, which are
        // escaped.
        bool shown = (c >= 0x20 && c < 0x7F && c != U'\\') || (c >= 0xA0 && c != INVALID_UTF8);
        if (shown)
            out.append(text.substr(start, at - start));
        else
            out += lightbar::visible(text.substr(start, at - start));
    }
    return out + "\"";
}

}  // namespace lightbar::screenmodel
