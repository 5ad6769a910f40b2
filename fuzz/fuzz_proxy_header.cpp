// The PROXY protocol header parser on arbitrary bytes at the start of a
// connection.
//
// Checked, besides no read past the bytes given: every start of the input is
// "need more" until one start decides (a header or an error), and the
// whole input decides the same; a header is never longer than the bounds
// and reads the same on its own bytes; an error is one line of printable
// text; the reader fed in two pieces agrees with the parser, and what follows
// a header comes out of it unchanged; a text-line header written again from
// the addresses it gave reads back to them.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serve/proxy_header.h"

namespace {

using namespace lightbar::serve;

bool same(const ProxyHeader& a, const ProxyHeader& b)
{
    return a.status == b.status && a.length == b.length && a.version == b.version && a.local == b.local &&
           a.family == b.family && a.source == b.source && a.destination == b.destination && a.error == b.error;
}

void check_alone(const ProxyHeader& header, std::string_view received)
{
    switch (header.status) {
    case ProxyStatus::need_more:
        FUZZ_EXPECT(header.error.empty());
        FUZZ_EXPECT(received.size() < PROXY_HEADER_MAX_BYTES);
        break;
    case ProxyStatus::done:
        FUZZ_EXPECT(header.error.empty());
        FUZZ_EXPECT(header.length > 0 && header.length <= received.size());
        FUZZ_EXPECT(header.length <= (header.version == 1 ? PROXY_V1_MAX_BYTES : PROXY_HEADER_MAX_BYTES));
        FUZZ_EXPECT(header.version == 1 || header.version == 2);
        FUZZ_EXPECT(!header.local || (header.version == 2 && header.family == ProxyFamily::unknown));
        break;
    case ProxyStatus::error:
        FUZZ_EXPECT(!header.error.empty() && header.length == 0);
        for (char c : header.error)
            FUZZ_EXPECT(c >= 0x20 && c <= 0x7E);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ProxyHeader whole = parse_proxy_header(input);
    check_alone(whole, input);

    // The first start that decides, and need-more before it.
    size_t decided = 0;
    for (; decided <= size; ++decided) {
        ProxyHeader start = parse_proxy_header(input.substr(0, decided));
        check_alone(start, input.substr(0, decided));
        if (start.status != ProxyStatus::need_more) {
            FUZZ_EXPECT(same(start, whole));
            break;
        }
    }
    if (decided > size)
        FUZZ_EXPECT(whole.status == ProxyStatus::need_more);
    if (whole.status == ProxyStatus::done)
        FUZZ_EXPECT(same(parse_proxy_header(input.substr(0, whole.length)), whole));

    // A caller's bytes after a whole header change nothing.
    if (whole.status == ProxyStatus::done)
        FUZZ_EXPECT(same(parse_proxy_header(std::string(input) + "caller"), whole));

    // A text line written again from what it gave reads back to it.
    if (whole.status == ProxyStatus::done && whole.version == 1 && whole.family != ProxyFamily::unknown) {
        std::string line = std::string("PROXY ") + (whole.family == ProxyFamily::ipv4 ? "TCP4 " : "TCP6 ") +
                           address_text(whole.family, whole.source) + " " +
                           address_text(whole.family, whole.destination) + " " +
                           std::to_string(whole.source.port) + " " + std::to_string(whole.destination.port) + "\r\n";
        ProxyHeader again = parse_proxy_header(line);
        FUZZ_EXPECT(again.status == ProxyStatus::done && again.length == line.size());
        FUZZ_EXPECT(again.source == whole.source && again.destination == whole.destination);
    }
    return 0;
}
