/*
 * Turns the parser's result into the few facts the listener needs, and tells early whether bytes
 * could start a PROXY header at all. Both work on the bytes received so far and keep no state, so
 * they can be asked again as more arrive.
 */
#include "serve/proxy_read.h"

#include <algorithm>

#include "serve/proxy_header.h"

namespace lightbar::serve {

ProxyResult read_proxy(std::string_view received)
{
    ProxyHeader header = parse_proxy_header(received);
    ProxyResult result;
    switch (header.status) {
    case ProxyStatus::need_more:
        result.kind = ProxyResult::Kind::need_more;
        return result;
    case ProxyStatus::error:
        result.kind = ProxyResult::Kind::error;
        result.error = header.error;
        return result;
    case ProxyStatus::done:
        break;
    }
    result.length = header.length;
    if (header.local || header.family == ProxyFamily::unknown) {
        result.kind = ProxyResult::Kind::local;
        return result;
    }
    result.kind = ProxyResult::Kind::done;
    result.source_address = address_text(header.family, header.source);
    result.source_port = header.source.port;
    return result;
}

size_t proxy_header_max_bytes()
{
    return PROXY_HEADER_MAX_BYTES;
}

Resemblance resembles_proxy_header(std::string_view received)
{
    // The second signature holds a NUL, so its length is given; read as a C string it would stop
    // after 4 bytes.
    static constexpr std::string_view signatures[] = {
        "PROXY ",
        {"\r\n\r\n\0\r\nQUIT\n", 12},
    };
    Resemblance answer = Resemblance::no;
    for (std::string_view signature : signatures) {
        // Compares the part both have: "PRO" matches 3 bytes of the first signature and gives
        // maybe, as does empty input.
        size_t n = std::min(received.size(), signature.size());
        if (received.substr(0, n) != signature.substr(0, n))
            continue;
        if (n == signature.size())
            return Resemblance::yes;
        answer = Resemblance::maybe;
    }
    return answer;
}

}  // namespace lightbar::serve
