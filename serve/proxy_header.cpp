/*
 * Reads a PROXY protocol header, text or binary, from the start of the bytes received so far,
 * keeping nothing between calls. The first byte picks the parser, which gives a default
 * ProxyHeader while more bytes are needed, an error when they cannot be accepted, or a finished
 * header with the length it takes up. A caller with an undecided answer therefore asks again with
 * everything from the first byte on. Addresses stay in network byte order from either form until
 * address_text writes them out.
 */
#include "serve/proxy_header.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace lightbar::serve {
namespace {

constexpr std::string_view V1_PREFIX = "PROXY ";
// The length is given because the signature holds a NUL, at which a plain literal would end.
constexpr std::string_view V2_SIGNATURE{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr size_t V2_FIXED_BYTES = 16;  // the signature, version and command, family, length

const char NO_HEADER[] = "the connection does not start with a PROXY protocol header";

ProxyHeader failure(std::string reason)
{
    ProxyHeader header;
    header.status = ProxyStatus::error;
    header.error = std::move(reason);
    return header;
}

ProxyHeader success(int version, size_t length)
{
    ProxyHeader header;
    header.status = ProxyStatus::done;
    header.version = version;
    header.length = length;
    return header;
}

// Plain char may be signed: without the cast, 0xC8 could become -56 and spoil the shifts and
// comparisons.
unsigned char byte_at(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

// A port as the text line writes it: 1 to 5 digits, no leading zero, at most 65535.
bool parse_port(std::string_view text, uint16_t& port)
{
    // Five digits make at most 99999, so `value` cannot overflow before the range check. "0"
    // passes, "080" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// The text line, CR LF taken off: "TCP4 SRC DST SPORT DPORT", "UNKNOWN ...".
ProxyHeader parse_v1_line(std::string_view line, size_t length)
{
    // Splits at each single space, so two in a row leave an empty field, refused below. A line
    // without spaces still gives one field, so fields[0] exists.
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    std::string_view protocol = fields[0];
    // Tested before the fields are counted, so UNKNOWN may stand alone; the family keeps its
    // default.
    if (protocol == "UNKNOWN")
        return success(1, length);  // whatever follows is to be ignored
    int family = protocol == "TCP4" ? AF_INET : protocol == "TCP6" ? AF_INET6 : AF_UNSPEC;
    if (family == AF_UNSPEC)
        return failure("the PROXY line names protocol \"" + std::string(protocol) +
                       "\": only TCP4, TCP6 and UNKNOWN are known");
    if (fields.size() != 5 || std::any_of(fields.begin(), fields.end(), [](auto f) { return f.empty(); }))
        return failure("the PROXY " + std::string(protocol) +
                       " line needs a source and a destination address and port, one space apart");

    ProxyHeader header = success(1, length);
    header.family = family == AF_INET ? ProxyFamily::ipv4 : ProxyFamily::ipv6;
    const char* family_name = family == AF_INET ? "IPv4" : "IPv6";
    // Both addresses come before both ports: the source is fields 1 and 3, the destination 2 and
    // 4.
    ProxyEndpoint* endpoints[2] = {&header.source, &header.destination};
    const char* roles[2] = {"source", "destination"};
    for (int i = 0; i < 2; ++i) {
        // Copied because inet_pton needs a NUL at the end, which a view into the line does not
        // have.
        std::string address(fields[1 + static_cast<size_t>(i)]);
        if (inet_pton(family, address.c_str(), endpoints[i]->address.data()) != 1)
            return failure("the PROXY line's " + std::string(roles[i]) + " address \"" + address + "\" is no " +
                           family_name + " address");
        std::string_view port = fields[3 + static_cast<size_t>(i)];
        if (!parse_port(port, endpoints[i]->port))
            return failure("the PROXY line's " + std::string(roles[i]) + " port \"" + std::string(port) +
                           "\" is no port number (0 to 65535)");
    }
    return header;
}

ProxyHeader parse_v1(std::string_view received)
{
    // Compares only what has come: "PRO" may still become a header, "PRX" fails at once.
    size_t known = std::min(received.size(), V1_PREFIX.size());
    if (received.substr(0, known) != V1_PREFIX.substr(0, known))
        return failure(NO_HEADER);
    // The CR of the line's CR LF comes at offset 105 at the latest.
    for (size_t at = 0; at < received.size() && at < PROXY_V1_MAX_BYTES - 1; ++at) {
        unsigned char byte = byte_at(received, at);
        if (byte == '\r') {
            // The LF may still be on its way, so a CR as the last byte decides nothing yet.
            if (at + 1 == received.size())
                return ProxyHeader{};
            if (received[at + 1] != '\n')
                return failure("the PROXY line holds a CR that is not followed by LF");
            // For "PROXY UNKNOWN" and CR LF, the CR is at 13: the line is the 7 characters after
            // the prefix, the length 15. The prefix has matched and holds no CR, so the
            // subtraction cannot wrap.
            return parse_v1_line(received.substr(V1_PREFIX.size(), at - V1_PREFIX.size()), at + 2);
        }
        // This also keeps the fields that parse_v1_line quotes in its errors to printable ASCII.
        if (byte < 0x20 || byte > 0x7E)
            return failure("the PROXY line holds a byte that is not printable text, at offset " + std::to_string(at));
    }
    // With 106 bytes and no CR among them, the line can no longer end in time, so the 107th is not
    // waited for.
    if (received.size() >= PROXY_V1_MAX_BYTES - 1)
        return failure("the PROXY line does not end within " + std::to_string(PROXY_V1_MAX_BYTES) + " bytes");
    return ProxyHeader{};
}

// Needs a block of at least 2 * address_bytes + 4 bytes, which the caller checks. For IPv4 the
// addresses lie at 0 and 4, the ports at 8 and 10.
void copy_endpoints(std::string_view block, size_t address_bytes, ProxyHeader& header)
{
    std::memcpy(header.source.address.data(), block.data(), address_bytes);
    std::memcpy(header.destination.address.data(), block.data() + address_bytes, address_bytes);
    size_t ports = 2 * address_bytes;
    // Ports come high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080.
    header.source.port = static_cast<uint16_t>(byte_at(block, ports) << 8 | byte_at(block, ports + 1));
    header.destination.port = static_cast<uint16_t>(byte_at(block, ports + 2) << 8 | byte_at(block, ports + 3));
}

ProxyHeader parse_v2(std::string_view received)
{
    size_t known = std::min(received.size(), V2_SIGNATURE.size());
    if (received.substr(0, known) != V2_SIGNATURE.substr(0, known))
        return failure(NO_HEADER);
    // Judged as soon as byte 12 is there, without waiting for the rest: 0x21 is version 2, command
    // PROXY.
    if (received.size() > 12) {
        unsigned version = byte_at(received, 12) >> 4;
        unsigned command = byte_at(received, 12) & 0x0F;
        if (version != 2)
            return failure("the PROXY header is of version " + std::to_string(version) +
                           ": only versions 1 and 2 are known");
        if (command > 1)
            return failure("the PROXY header's command " + std::to_string(command) +
                           " is neither LOCAL (0) nor PROXY (1)");
    }
    if (received.size() < V2_FIXED_BYTES)
        return ProxyHeader{};
    // Counts only what follows the first 16 bytes: 0x00 0x0C is 12, so the header is 28 bytes
    // long.
    size_t block_bytes = static_cast<size_t>(byte_at(received, 14) << 8 | byte_at(received, 15));
    size_t length = V2_FIXED_BYTES + block_bytes;
    // Checked before waiting for the block, so that a length too large is refused without its
    // bytes being gathered.
    if (length > PROXY_HEADER_MAX_BYTES)
        return failure("the PROXY header is " + std::to_string(length) + " bytes long: at most " +
                       std::to_string(PROXY_HEADER_MAX_BYTES) + " are accepted");
    if (received.size() < length)
        return ProxyHeader{};

    ProxyHeader header = success(2, length);
    // LOCAL returns before the family and transport are looked at, so those may hold any value.
    if ((byte_at(received, 12) & 0x0F) == 0) {
        header.local = true;  // the block, whatever it holds, is not read
        return header;
    }
    unsigned family = byte_at(received, 13) >> 4;
    unsigned transport = byte_at(received, 13) & 0x0F;
    // Comes before the transport check, so that 0x00, with both unspecified, is accepted.
    if (family == 0)
        return header;  // unspecified: the connection's own addresses stand
    if (transport != 1)
        return failure("the PROXY header's transport " + std::to_string(transport) + " is not a stream (TCP)");
    size_t address_bytes = 0;
    if (family == 1) {
        header.family = ProxyFamily::ipv4;
        address_bytes = 4;
    } else if (family == 2) {
        header.family = ProxyFamily::ipv6;
        address_bytes = 16;
    } else if (family == 3) {
        return failure("the PROXY header gives local-socket addresses: only IPv4 and IPv6 callers are served");
    } else {
        return failure("the PROXY header's address family " + std::to_string(family) + " is unknown");
    }
    // Ends at the announced length: bytes after the header belong to the connection's own data.
    std::string_view block = received.substr(V2_FIXED_BYTES, block_bytes);
    // 12 bytes for IPv4, 36 for IPv6; anything beyond is extensions.
    size_t address_block = 2 * address_bytes + 4;  // two addresses, two ports
    if (block.size() < address_block)
        return failure("the PROXY header's " + std::to_string(block.size()) + " bytes of addresses are too few for " +
                       (family == 1 ? "IPv4" : "IPv6") + " (" + std::to_string(address_block) + " are needed)");
    copy_endpoints(block, address_bytes, header);

    // The extensions: a type byte, a big-endian length, that many bytes.
    for (size_t at = address_block; at < block.size();) {
        // `at` is below the block's size here, so the subtraction cannot wrap.
        if (block.size() - at < 3)
            return failure("the PROXY header's extensions are cut off");
        size_t value_bytes = static_cast<size_t>(byte_at(block, at + 1) << 8 | byte_at(block, at + 2));
        if (block.size() - at - 3 < value_bytes)
            return failure("the PROXY header's extensions are cut off");
        // Values are skipped unread; only their lengths must fit. In a 17-byte IPv4 block, an
        // extension at 12 with 2 value bytes ends exactly at 17.
        at += 3 + value_bytes;
    }
    return header;
}

}  // namespace

ProxyHeader parse_proxy_header(std::string_view received)
{
    if (received.empty())
        return ProxyHeader{};
    // The two forms differ in their first byte, so one is enough to choose. Anything but a CR goes
    // to the text parser, which refuses what does not match its prefix.
    if (received[0] == V2_SIGNATURE[0])
        return parse_v2(received);
    return parse_v1(received);
}

std::string address_text(ProxyFamily family, const ProxyEndpoint& endpoint)
{
    // Starts empty, so a failed conversion gives "". The size is that of the longest IPv6 text,
    // which IPv4 fits too.
    char text[INET6_ADDRSTRLEN] = "";
    if (family == ProxyFamily::unknown)
        return "";
    inet_ntop(family == ProxyFamily::ipv4 ? AF_INET : AF_INET6, endpoint.address.data(), text, sizeof text);
    return text;
}

// Compares leading bytes only and checks nothing after the signature. "PRO" is maybe, "PROXY "
// yes, "GET" no; empty input matches both signatures so far and is maybe.
Resemblance resembles_proxy_header(std::string_view received)
{
    static constexpr std::string_view signatures[] = {
        "PROXY ",
        {"\r\n\r\n\0\r\nQUIT\n", 12},
    };
    Resemblance answer = Resemblance::no;
    for (std::string_view signature : signatures) {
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
