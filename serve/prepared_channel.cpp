/*
 * Passes PreparedMessage structs as raw bytes over a packet socket, with at most one descriptor
 * beside them. send_message() and receive_message() mirror each other: both ends must share the
 * struct's layout, and a packet of another size counts as no message.
 */
#include "serve/prepared_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lightbar::serve::detail {

bool send_message(int fd, const PreparedMessage& message, int connection)
{
    struct iovec part = {const_cast<PreparedMessage*>(&message), sizeof message};
    struct msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (connection >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        struct cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        // The receiver gets a descriptor of its own, so the sender still owns this one and has to
        // close it.
        std::memcpy(CMSG_DATA(passed), &connection, sizeof(int));
    }
    ssize_t sent;
    do
        sent = ::sendmsg(fd, &header, MSG_NOSIGNAL | (connection >= 0 ? MSG_DONTWAIT : 0));
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

int receive_message(int fd, PreparedMessage& message, int& connection)
{
    connection = -1;
    struct iovec part = {&message, sizeof message};
    struct msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return 0;
    // Nothing waiting is told apart from a real error, which the caller sees as the end of the
    // channel.
    if (got < 0)
        return errno == EAGAIN ? -1 : 0;
    for (struct cmsghdr* passed = CMSG_FIRSTHDR(&header); passed; passed = CMSG_NXTHDR(&header, passed))
        if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS &&
            passed->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&connection, CMSG_DATA(passed), sizeof(int));
    // A descriptor that came with a short packet is already open in this process, so it is closed
    // here or it would leak; the caller then sees -1, as if nothing had come.
    if (got != static_cast<ssize_t>(sizeof message)) {
        if (connection >= 0)
            ::close(connection);
        connection = -1;
        return -1;
    }
    return 1;
}

}  // namespace lightbar::serve::detail
