// Addresses as the listener's options name them: where to listen
// ("127.0.0.1:2323", "[::1]:2323", "[::]:23", "localhost:23", "2323") and
// which networks a balancer may speak for ("198.18.0.0/15", "::1").
// Parsing only, apart from resolving a host name to listen on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lightbar::serve {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    // Every address of both families ("PORT", ":PORT"): an IPv6 socket
    // that takes IPv4 callers too.
    bool both_families = false;
};

// "ADDR:PORT" (IPv4), "[ADDR]:PORT" (IPv6), "HOST:PORT" (a name, resolved
// now to its first address) or "PORT", ":PORT", "*:PORT" (every address of
// both families) into `out`; "" when it parses, otherwise why not.
std::string parse_listen_address(std::string_view text, ListenAddress& out);

// An address in the one form both families compare in: 16 bytes, IPv4 as
// an IPv4-mapped IPv6 address.
struct Address16 {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const Address16& other) const { return bytes == other.bytes; }
};
struct AddressHash {
    size_t operator()(const Address16& address) const
    {
        size_t h = 1469598103934665603ull;
        for (uint8_t b : address.bytes)
            h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
Address16 address16(const sockaddr* address);
// "198.18.0.7" for an IPv4 (or IPv4-mapped) address, "2001:db8::7" otherwise.
std::string address_text(const Address16& address);
// The text of an address back into the comparable form; false if it is none.
bool parse_address16(std::string_view text, Address16& out);

// What the limit of callers per address counts `address` as: an IPv4 (or
// IPv4-mapped) address as it is; an IPv6 address by its first
// `ipv6_prefix` bits (1 to 128), the network a single subscriber is given
// (a /64 by default), since one subscriber may call from any address in it.
Address16 counted_address(const Address16& address, unsigned ipv6_prefix);
inline constexpr unsigned DEFAULT_IPV6_PREFIX = 64;

struct Network {
    Address16 base;
    int prefix = 128;  // in bits of the 16-byte form
    bool contains(const Address16& address) const;
};
// "ADDR" or "ADDR/PREFIX" (IPv4 or IPv6) into `out`; "" or why not.
std::string parse_network(std::string_view text, Network& out);

}  // namespace lightbar::serve
