#include "platform/text_format.h"

namespace lightbar {

std::string format_text(std::string_view format, FormatArguments& arguments)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        switch (format[i + 1]) {
        case 's': out += arguments.next_text(); break;
        case 'd': out += std::to_string(arguments.next_int()); break;
        case 'c': out += static_cast<char>(arguments.next_int() & 0xFF); break;
        case '%': out += '%'; break;
        default: out += c; continue;  // not a conversion: the '%' stands
        }
        ++i;
    }
    return out;
}

int16_t parse_int(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative)
        value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

}  // namespace lightbar
