// The host's formatting and number services for C++ hosts, on the one text
// engine of every host (platform/text_engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_engine.h"

namespace lightbar {

// Where the values of a format's conversions come from: typed arguments in
// the native host, words in emulated memory in the x86 host.
class FormatArguments {
public:
    virtual ~FormatArguments() = default;
    virtual int16_t next_int() = 0;
    virtual std::string next_text() = 0;
    // The next text as a view that holds until the next call; a source that
    // has the text at hand already returns it without a copy.
    virtual std::string_view next_view()
    {
        held_ = next_text();
        return held_;
    }

private:
    std::string held_;
};

// The engine's view of FormatArguments.
class EngineArguments {
public:
    explicit EngineArguments(FormatArguments& arguments) : arguments_(arguments) {}
    int16_t next_int() { return arguments_.next_int(); }
    text_engine::SpanText next_text()
    {
        std::string_view text = arguments_.next_view();
        return {text.data(), text.size()};
    }

private:
    FormatArguments& arguments_;
};

// Formatted bytes appended to a string.
struct StringSink {
    std::string& out;
    void put(char c) { out += c; }
};

// Formatted bytes written over a string from its start, which grows as
// needed and is never cut, so that it keeps its room from one use to the
// next: the text is its first `length` bytes.
struct GrowingSink {
    std::string& out;
    size_t length = 0;
    void put(char c)
    {
        if (length == out.size())
            out.resize(out.size() * 2 + 64);
        out[length++] = c;
    }
};

// Formatted bytes written into a buffer the caller made large enough.
struct BufferSink {
    char* at;
    void put(char c) { *at++ = c; }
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
