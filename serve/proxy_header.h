// The PROXY protocol header that a balancer in front of the listener sends
// before the caller's first byte: who the caller really is, since the
// connection itself comes from the balancer.
//
// Both forms are read: version 1, one text line
//     PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\n
//     PROXY TCP6 2001:db8::7 2001:db8::1 40312 23\r\n
//     PROXY UNKNOWN ...\r\n          (addresses unknown: the connection's stand)
// of at most 107 bytes; and version 2, binary: a 12-byte signature, the
// version and command, the family and transport, the length of what follows
// (big-endian), the addresses and ports, then type-length-value extensions,
// which are skipped.  Version 2's LOCAL command (sent by the balancer's own
// health checks) carries no caller.
//
// No input/output happens here: the bytes read so far go in, and the answer
// is that more are needed, or the header and its length, or why the start of
// the connection is no header.  A header is never longer than
// PROXY_HEADER_MAX_BYTES, so a reader needs no more than that before it
// knows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lightbar::serve {

constexpr size_t PROXY_V1_MAX_BYTES = 107;
// The signature and the fixed fields (16 bytes), the longest address block
// (216 bytes, for local sockets) and room for extensions: 536 bytes in all,
// the smallest segment every TCP peer accepts.
constexpr size_t PROXY_HEADER_MAX_BYTES = 536;

enum class ProxyStatus {
    need_more,  // what came so far may start a header: read on
    done,       // a whole header, `length` bytes long
    error,      // no header: `error` says why
};

enum class ProxyFamily {
    unknown,  // no addresses given (version 1 UNKNOWN, version 2 LOCAL or unspecified)
    ipv4,
    ipv6,
};

struct ProxyEndpoint {
    std::array<uint8_t, 16> address{};  // network order; an IPv4 address in the first 4 bytes
    uint16_t port = 0;

    bool operator==(const ProxyEndpoint& other) const { return address == other.address && port == other.port; }
};

struct ProxyHeader {
    ProxyStatus status = ProxyStatus::need_more;
    size_t length = 0;  // of the header, when done: the caller's own bytes follow
    int version = 0;    // 1 or 2, when done
    bool local = false;  // version 2 LOCAL: no caller, the connection's own addresses stand
    ProxyFamily family = ProxyFamily::unknown;
    ProxyEndpoint source;       // the caller
    ProxyEndpoint destination;  // the address the caller connected to
    std::string error;  // one line, when status is error
};

// The header at the start of `received` (every byte read so far).
ProxyHeader parse_proxy_header(std::string_view received);

// "198.18.0.7" or "2001:db8::7"; empty for ProxyFamily::unknown.
std::string address_text(ProxyFamily family, const ProxyEndpoint& endpoint);

enum class Resemblance {
    no,     // the bytes start no header
    maybe,  // too few bytes to tell
    yes,    // they start with a header's signature
};
// Whether `received` starts like a PROXY header of either version.
Resemblance resembles_proxy_header(std::string_view received);

// Why a caller who came through no balancer is refused when its connection
// starts with a PROXY header: it would be naming another caller.
constexpr const char FOREIGN_PROXY_HEADER[] = "a PROXY header from an address not allowed to send one";

}  // namespace lightbar::serve
