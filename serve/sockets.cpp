#include "serve/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "serve/addresses.h"

namespace lightbar::serve {

bool is_listening_socket(int fd)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

std::vector<std::string> passed_socket_names()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    const char* fd_names = std::getenv("LISTEN_FDNAMES");
    bool ours = pid && count && std::strtol(pid, nullptr, 10) == ::getpid();
    long n = ours ? std::strtol(count, nullptr, 10) : 0;
    std::string_view listed = ours && fd_names ? fd_names : "";
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i) {
        size_t colon = listed.find(':');
        names.emplace_back(listed.substr(0, colon));
        listed.remove_prefix(colon == std::string_view::npos ? listed.size() : colon + 1);
    }
    return names;
}

bool passed_sockets(std::vector<int>& fds, std::vector<std::string>& names, std::string& error)
{
    std::vector<std::string> passed = passed_socket_names();
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    for (int fd = 3; fd < 3 + static_cast<int>(passed.size()); ++fd) {
        if (!is_listening_socket(fd)) {
            error = "descriptor " + std::to_string(fd) + " that systemd passed is no listening socket";
            return false;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
        names.push_back(passed[static_cast<size_t>(fd - 3)]);
    }
    return true;
}

int bind_address(const std::string& text, std::string& error)
{
    ListenAddress address;
    error = parse_listen_address(text, address);
    if (!error.empty())
        return -1;
    int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = text + ": " + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int v6_only = address.both_families ? 0 : 1;
    if (address.address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0 ||
        ::listen(fd, 4096) != 0) {
        error = text + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the kernel for the bound address, so a socket bound to port 0 shows the port it was really
// given.
std::string local_address_text(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "?";
    std::string host = address_text(address16(reinterpret_cast<sockaddr*>(&address)));
    uint16_t port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

uint16_t peer_port(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace lightbar::serve
