/*
 * Adapts string views, argument sources and output strings to the shared text engine, which does
 * the formatting and parsing.
 */
#include "platform/text_format.h"

namespace lightbar {

std::string format_text(std::string_view format, FormatArguments& arguments)
{
    std::string out;
    // The sink holds a reference, so each byte put lands directly in `out`.
    StringSink sink{out};
    EngineArguments values(arguments);
    text_engine::format_text(text_engine::SpanText{format.data(), format.size()}, values, sink);
    return out;
}

int16_t parse_int(std::string_view text)
{
    return text_engine::parse_int(text_engine::SpanText{text.data(), text.size()});
}

}  // namespace lightbar
