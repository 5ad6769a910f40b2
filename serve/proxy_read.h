// What the listener needs to know of the start of a connection from a
// balancer: whether the PROXY protocol header is whole yet, how long it is,
// and who the caller really is.  Parsing is done elsewhere; this is the
// listener's narrow view of it.  No input/output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lightbar::serve {

struct ProxyResult {
    enum class Kind {
        need_more,  // the bytes so far may start a header
        done,       // a header of `length` bytes naming the caller
        local,      // a header of `length` bytes with no caller (a balancer's own check)
        error,      // no header: `error` says why
    };
    Kind kind = Kind::need_more;
    size_t length = 0;
    std::string source_address;  // "198.18.0.7", "2001:db8::7"; empty when the header names none
    uint16_t source_port = 0;
    std::string error;
};

// The header at the start of `received` (every byte read so far).
ProxyResult read_proxy(std::string_view received);

// More bytes than this never make a header.
size_t proxy_header_max_bytes();

enum class Resemblance {
    no,         // the bytes start no header
    maybe,      // too few bytes to tell
    yes,        // they start with a header's signature
};
// Whether `received` starts like a PROXY header of either version.
Resemblance resembles_proxy_header(std::string_view received);

}  // namespace lightbar::serve
