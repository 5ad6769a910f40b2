/*
 * Wraps sendmsg and recvmsg so that one message can carry one descriptor. Both directions use a
 * control buffer sized for a single int, and errors other than an interruption go back to the
 * caller in errno.
 */
#include "descriptors/passing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace lightbar::descriptors {

ssize_t send_passing(int socket, const struct iovec* parts, size_t count, int passed, int flags)
{
    struct msghdr message {};
    // The cast is needed because msghdr has no const member; sendmsg only reads the parts.
    message.msg_iov = const_cast<struct iovec*>(parts);
    message.msg_iovlen = count;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay null and zero, which makes a plain message.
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
    do
        sent = ::sendmsg(socket, &message, flags);
    while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t receive_passed(int socket, struct iovec* parts, size_t count, int flags, int& passed)
{
    // Set first, so a failed receive also leaves -1.
    passed = -1;
    struct msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return got;
    // The exact length admits only a message holding one descriptor.
    for (struct cmsghdr* along = CMSG_FIRSTHDR(&message); along; along = CMSG_NXTHDR(&message, along))
        if (along->cmsg_level == SOL_SOCKET && along->cmsg_type == SCM_RIGHTS &&
            along->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(along), sizeof(int));
    return got;
}

}  // namespace lightbar::descriptors
