#include "remote/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lightbar::remote {

PeerAddress peer_address(int fd)
{
    struct sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        return {true, "", "", 0};
    }
    return {true, std::string(text) + " port " + std::to_string(port), text, port};
}

}  // namespace lightbar::remote
