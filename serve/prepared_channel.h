// The channel between the listener and its prepared process: a
// SOCK_SEQPACKET pair that carries one message a packet, with a caller's
// connection passed along (SCM_RIGHTS) where the message says so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lightbar::serve::detail {

// What passes between the listener and a prepared process, one message a
// packet: a caller sent (its connection with it), the prepared process
// ready (with a file of what each caller is sent first), a caller's
// process started (or not), and one that ended.
struct PreparedMessage {
    enum Kind : uint8_t { call = 1, ready, started, not_started, ended };
    Kind kind;
    uint8_t header_checked;  // call: the caller names no other caller
    uint8_t refused;         // call: ... or does, and is refused
    uint16_t port;
    uint64_t sent;           // call: how much of the opening the listener sent
    int32_t node;
    int32_t pid;
    int32_t status;  // ended: the wait status; not_started: the errno
    char address[64];
};

// Sends `message`, with `connection` passed along when it is not -1 (then
// without waiting: false when the socket has no room).  False when it is
// not sent whole.
bool send_message(int fd, const PreparedMessage& message, int connection = -1);

// One message, without waiting: 1 with it (and the connection passed with
// it in `connection`, close-on-exec, or -1), 0 at the end of the other side
// (or a failure), -1 when none is waiting.
int receive_message(int fd, PreparedMessage& message, int& connection);

}  // namespace lightbar::serve::detail
