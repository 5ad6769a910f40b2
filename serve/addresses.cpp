/*
 * Turns the text of listening addresses and networks into binary form and back. Addresses that get
 * compared share one 16-byte form, with IPv4 behind the ::ffff prefix, so equality, caller
 * counting and network matching work on bytes without asking for the family. The two parsers that
 * return a string give an empty one on success and otherwise a message quoting the input. After a
 * failure the output may already have been reset or partly filled, so callers use it only on
 * success.
 */
#include "serve/addresses.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>

#include <cstring>

namespace lightbar::serve {
namespace {

constexpr uint8_t MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool parse_number(std::string_view text, unsigned long most, unsigned long& value)
{
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // check: 65536 is read and then refused by the comparison, while 000080 is refused for its
    // length.
    if (text.empty() || text.size() > 5)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= most;
}

bool is_mapped(const Address16& address)
{
    return std::memcmp(address.bytes.data(), MAPPED_PREFIX, sizeof MAPPED_PREFIX) == 0;
}

}  // namespace

std::string parse_listen_address(std::string_view text, ListenAddress& out)
{
    std::string quoted = "\"" + std::string(text) + "\"";
    // The last colon splits off the port, so [::1]:2323 gives [::1] and 2323. A bare ::1 gives the
    // host ":" and port 1, and the bracket check further down refuses it.
    size_t colon = text.rfind(':');
    std::string_view host = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
    std::string_view port_text = colon == std::string_view::npos ? text : text.substr(colon + 1);
    unsigned long port = 0;
    if (!parse_number(port_text, 65535, port))
        return colon == std::string_view::npos
                   ? quoted + ": no PORT, :PORT, ADDR:PORT or [ADDR6]:PORT"
                   : quoted + " has no port number (0 to 65535) after its last colon";
    out = ListenAddress{};
    // Both pointers view the same storage, so only the one matching the family finally stored
    // there may be used.
    auto* six = reinterpret_cast<sockaddr_in6*>(&out.address);
    auto* four = reinterpret_cast<sockaddr_in*>(&out.address);
    if (host.empty() || host == "*") {
        // Every address of both families: one IPv6 socket that takes IPv4
        // callers too.
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        six->sin6_addr = in6addr_any;
        out.length = sizeof *six;
        out.both_families = true;
        return "";
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET6, inner.c_str(), &six->sin6_addr) != 1)
            return quoted + ": \"" + inner + "\" is no IPv6 address";
        out.length = sizeof *six;
        return "";
    }
    std::string name(host);
    if (name.find(':') != std::string::npos)
        return quoted + ": an IPv6 address goes in brackets, as in [" + name + "]:" + std::string(port_text);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, name.c_str(), &four->sin_addr) == 1) {
        out.length = sizeof *four;
        return "";
    }
    // A host name, resolved now: the first address it has, as other
    // listeners take it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int failed = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (failed != 0 || !found)
        return quoted + ": \"" + name + "\" is no IPv4 address and no host name that resolves (" +
               (failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed)) + ")";
    // The result is copied out before the list is freed. No service was passed to the lookup, so
    // the port still has to be set, in the field of whichever family came back.
    std::memcpy(&out.address, found->ai_addr, found->ai_addrlen);
    out.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    if (out.address.ss_family == AF_INET6)
        six->sin6_port = htons(static_cast<uint16_t>(port));
    else
        four->sin_port = htons(static_cast<uint16_t>(port));
    return "";
}

Address16 address16(const sockaddr* address)
{
    // A family other than these two leaves all 16 bytes zero.
    Address16 out;
    if (address->sa_family == AF_INET) {
        std::memcpy(out.bytes.data(), MAPPED_PREFIX, sizeof MAPPED_PREFIX);
        std::memcpy(out.bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    }
    return out;
}

std::string address_text(const Address16& address)
{
    char text[INET6_ADDRSTRLEN];
    if (is_mapped(address))
        ::inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}

bool parse_address16(std::string_view text, Address16& out)
{
    std::string copy(text);
    out = Address16{};
    uint8_t four[4];
    if (::inet_pton(AF_INET, copy.c_str(), four) == 1) {
        std::memcpy(out.bytes.data(), MAPPED_PREFIX, sizeof MAPPED_PREFIX);
        std::memcpy(out.bytes.data() + 12, four, 4);
        return true;
    }
    return ::inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1;
}

Address16 counted_address(const Address16& address, unsigned ipv6_prefix)
{
    if (is_mapped(address))
        return address;
    Address16 counted = address;
    int bits = static_cast<int>(ipv6_prefix);
    for (uint8_t& byte : counted.bytes) {
        // With a prefix of 60, seven bytes stay whole, the eighth has 4 bits left and is masked
        // with 0xf0, and the rest become zero as the count goes negative.
        byte &= bits >= 8 ? 0xff : bits > 0 ? static_cast<uint8_t>(0xff << (8 - bits)) : 0;
        bits -= 8;
    }
    return counted;
}

bool Network::contains(const Address16& address) const
{
    int bits = prefix;
    for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((address.bytes[i] & mask) != (base.bytes[i] & mask))
            return false;
    }
    return true;
}

std::string parse_network(std::string_view text, Network& out)
{
    std::string quoted = "\"" + std::string(text) + "\"";
    size_t slash = text.find('/');
    std::string_view host = text.substr(0, slash);
    out = Network{};
    if (!parse_address16(host, out.base))
        return quoted + ": \"" + std::string(host) + "\" is no IPv4 or IPv6 address";
    bool four = is_mapped(out.base) && host.find(':') == std::string_view::npos;
    if (slash == std::string_view::npos) {
        out.prefix = 128;
        return "";
    }
    unsigned long prefix = 0;
    if (!parse_number(text.substr(slash + 1), four ? 32 : 128, prefix))
        return quoted + ": the prefix after \"/\" is no number from 0 to " + (four ? "32" : "128");
    out.prefix = static_cast<int>(prefix) + (four ? 96 : 0);
    return "";
}

}  // namespace lightbar::serve
