// The address a caller's connection comes from, as a log line or the
// sysop's status line shows it.
#pragma once

#include <cstdint>
#include <string>

namespace lightbar::remote {

struct PeerAddress {
    bool known = false;  // the descriptor is a connected socket
    std::string text;    // "ADDR port PORT" for an internet peer; "" for a local one
    std::string address;  // an internet peer's ADDR and PORT
    uint16_t port = 0;
};

PeerAddress peer_address(int fd);

}  // namespace lightbar::remote
