/*
 * Frames a message as a fixed header and its body, in the structs' own memory layout, and checks
 * that framing again on arrival. For sockets, header and body go out and come in with one system
 * call, with at most one descriptor beside them; for a stream, the same bytes are built and read
 * as a string. Both readers want the exact length and the current version, and nothing is kept
 * between calls.
 */
#include "serve/messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lightbar::serve {


bool send_message(int fd, MessageType type, const void* body, size_t length, int passed)
{
    MessageHeader header{PROTOCOL_VERSION, type, static_cast<uint16_t>(length)};
    struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), length}};
    struct msghdr message {};
    message.msg_iov = parts;
    // An empty body leaves the second part out, so a null `body` is fine with length 0.
    message.msg_iovlen = length > 0 ? 2 : 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* along = CMSG_FIRSTHDR(&message);
        along->cmsg_level = SOL_SOCKET;
        along->cmsg_type = SCM_RIGHTS;
        along->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(along), &passed, sizeof(int));
    }
    ssize_t sent;
    // MSG_NOSIGNAL makes a peer that has gone a plain failure here, where SIGPIPE could end the
    // process.
    do
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | (passed >= 0 ? MSG_DONTWAIT : 0));
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof header + length);
}

Received receive_message(int fd)
{
    Received received;
    MessageHeader header{};
    struct iovec parts[2] = {{&header, sizeof header}, {received.body, sizeof received.body}};
    struct msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    // The header keeps a message from being empty, so 0 bytes mean the end.
    if (got == 0 || (got < 0 && errno != EAGAIN)) {
        received.result = Received::Result::closed;
        return received;
    }
    if (got < 0)
        return received;
    for (struct cmsghdr* along = CMSG_FIRSTHDR(&message); along; along = CMSG_NXTHDR(&message, along))
        if (along->cmsg_level == SOL_SOCKET && along->cmsg_type == SCM_RIGHTS &&
            along->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&received.passed, CMSG_DATA(along), sizeof(int));
    // A 12-byte body must arrive as 16 bytes. One over MOST_BODY is cut to fit the buffers, so its
    // length no longer matches.
    if (static_cast<size_t>(got) < sizeof header || header.version != PROTOCOL_VERSION ||
        sizeof header + header.length != static_cast<size_t>(got)) {
        // A dropped message's descriptor is closed here, since the caller never learns of it.
        if (received.passed >= 0)
            ::close(received.passed);
        received.passed = -1;
        return received;
    }
    received.result = Received::Result::message;
    received.type = header.type;
    received.length = header.length;
    return received;
}

std::string message_bytes(MessageType type, const std::string& body)
{
    MessageHeader header{PROTOCOL_VERSION, type, static_cast<uint16_t>(body.size())};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// `bytes` must hold exactly one message: anything after it fails, and `body` is then left as it
// was.
bool parse_message(const std::string& bytes, MessageType type, std::string& body)
{
    MessageHeader header;
    if (bytes.size() < sizeof header)
        return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.version != PROTOCOL_VERSION || header.type != type || sizeof header + header.length != bytes.size())
        return false;
    body = bytes.substr(sizeof header);
    return true;
}

}  // namespace lightbar::serve
