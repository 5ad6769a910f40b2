#include "serve/messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptors/passing.h"

namespace lightbar::serve {
namespace {

bool send_with(int fd, MessageType type, const void* body, size_t length, int passed, bool wait)
{
    MessageHeader header{PROTOCOL_VERSION, type, static_cast<uint16_t>(length)};
    struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), length}};
    ssize_t sent = descriptors::send_passing(fd, parts, length > 0 ? 2 : 1, passed,
                                             MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    return sent == static_cast<ssize_t>(sizeof header + length);
}

}  // namespace

bool send_message(int fd, MessageType type, const void* body, size_t length, int passed)
{
    return send_with(fd, type, body, length, passed, passed < 0);
}

bool send_message_now(int fd, MessageType type, const void* body, size_t length)
{
    return send_with(fd, type, body, length, -1, false);
}

Received receive_message(int fd)
{
    Received received;
    MessageHeader header{};
    struct iovec parts[2] = {{&header, sizeof header}, {received.body, sizeof received.body}};
    ssize_t got = descriptors::receive_passed(fd, parts, 2, MSG_DONTWAIT, received.passed);
    if (got == 0 || (got < 0 && errno != EAGAIN)) {
        if (received.passed >= 0)
            ::close(received.passed);
        received.passed = -1;
        received.result = Received::Result::closed;
        return received;
    }
    if (got < 0)
        return received;
    if (static_cast<size_t>(got) < sizeof header || header.version != PROTOCOL_VERSION ||
        sizeof header + header.length != static_cast<size_t>(got)) {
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
