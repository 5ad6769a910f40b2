// WebSocket frames as a client and a server send them (RFC 6455), for the
// tests and the benchmark that speak to the web layer: a client's masked,
// a server's never; payloads up to 65,535 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace lightbar::websocket {

// `first` is the frame's first byte (FIN, reserved bits, opcode).
inline std::string frame(uint8_t first, const std::string& payload, bool masked)
{
    std::string out(1, static_cast<char>(first));
    uint8_t mask_bit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        out += static_cast<char>(mask_bit | payload.size());
    } else {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    if (masked)
        out.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(masked ? payload[i] ^ mask[i % 4] : payload[i]);
    return out;
}

inline std::string client_frame(uint8_t first, const std::string& payload) { return frame(first, payload, true); }
inline std::string server_frame(uint8_t first, const std::string& payload) { return frame(first, payload, false); }

}  // namespace lightbar::websocket
