// The line syntax of the configuration file, shared by every host's reader
// (platform/config_reader.cpp natively, doshost/config_store.cpp in the DOS
// host): one `name = value` line, trimmed, a double-quoted value with the
// escapes \" \\ \e and \xHH.  Written freestanding (plain pointers and
// lengths, no library, no allocation) so that it compiles with g++ -m16.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace lightbar::config_syntax {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A piece of a line: `length` bytes from `text`.
struct Span {
    const char* text = nullptr;
    size_t length = 0;
};

inline Span trim(Span s)
{
    while (s.length > 0 && is_blank(s.text[0])) {
        ++s.text;
        --s.length;
    }
    while (s.length > 0 && is_blank(s.text[s.length - 1]))
        --s.length;
    return s;
}

// What a line is, once its line end (LF, and a CR before it) is gone.
enum class LineKind {
    blank_or_comment,  // nothing to read
    entry,             // name = value
    no_equals,         // ignored: no '=' in it
    no_name,           // ignored: nothing before the '='
};

struct Line {
    Span name;   // trimmed, as written
    Span value;  // trimmed, quotes and escapes still in it
};

inline LineKind split_line(Span text, Line& line)
{
    Span body = trim(text);
    if (body.length == 0 || body.text[0] == ';' || body.text[0] == '#')
        return LineKind::blank_or_comment;
    size_t equals = 0;
    while (equals < body.length && body.text[equals] != '=')
        ++equals;
    if (equals == body.length)
        return LineKind::no_equals;
    line.name = trim({body.text, equals});
    line.value = trim({body.text + equals + 1, body.length - equals - 1});
    return line.name.length == 0 ? LineKind::no_name : LineKind::entry;
}

inline bool is_quoted(Span value) { return value.length > 0 && value.text[0] == '"'; }

// What was wrong with a quoted value; the last fault found is reported.
enum class QuoteProblem {
    none,
    bad_hex,           // \x not followed by two hex digits: "\x" is kept as it stands
    unknown_escape,    // backslash and the character are kept
    unterminated,      // no closing quote: everything after the opening one is taken
    text_after_quote,  // what follows the closing quote is ignored
};

// Decodes a value that starts with a double quote, handing each byte of the
// result to `emit(char)`.  `escape` receives the character of the last
// unknown escape.
template <class Emit>
QuoteProblem unquote(Span value, Emit&& emit, char* escape = nullptr)
{
    QuoteProblem problem = QuoteProblem::none;
    const char* t = value.text;
    size_t n = value.length;
    size_t i = 1;  // past the opening quote
    for (; i < n; ++i) {
        char c = t[i];
        if (c == '"')
            break;
        if (c != '\\' || i + 1 >= n) {
            emit(c);
            continue;
        }
        char e = t[++i];
        switch (e) {
        case '"': emit('"'); break;
        case '\\': emit('\\'); break;
        case 'e': emit('\x1b'); break;
        case 'x': {
            int high = i + 1 < n ? hex_digit(t[i + 1]) : -1;
            int low = i + 2 < n ? hex_digit(t[i + 2]) : -1;
            if (high < 0 || low < 0) {
                problem = QuoteProblem::bad_hex;
                emit('\\');
                emit('x');
            } else {
                emit(static_cast<char>(high * 16 + low));
                i += 2;
            }
            break;
        }
        default:
            problem = QuoteProblem::unknown_escape;
            if (escape)
                *escape = e;
            emit('\\');
            emit(e);
        }
    }
    if (i >= n)
        problem = QuoteProblem::unterminated;
    else if (trim({t + i + 1, n - i - 1}).length != 0)
        problem = QuoteProblem::text_after_quote;
    return problem;
}

}  // namespace lightbar::config_syntax
