/*
 * Drives the client side of a served connection under deadlines, and makes the sockets and the
 * listener it needs. A listener is started on a chosen port, a connection to that port yields a
 * descriptor, and a Peer takes the descriptor over and closes it. What arrives gathers in one
 * buffer that outlives the connection, so it can still be examined after the end. Waits are
 * measured on the steady clock, so changes to the system time do not affect them.
 */
#include "tests/support/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lightbar::testing {
namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Peer::~Peer() { close(); }

void Peer::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close(), such as the destructor's, do nothing, so a descriptor number reused
    // meanwhile is not closed by mistake.
    fd_ = -1;
}

void Peer::send(std::string_view bytes)
{
    while (!bytes.empty() && fd_ >= 0) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());  // SIGPIPE is ignored
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // The rest is dropped without a report: a server that has hung up shows when reading.
            return;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round sends 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

bool Peer::read_until(const std::function<bool(const std::string&)>& done, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    // The condition is tested before the end and the deadline, so bytes already held can satisfy
    // it, even after the connection ended.
    while (!done(received_)) {
        if (eof_ || fd_ < 0 || Clock::now() >= deadline)
            return false;
        struct pollfd watched = {fd_, POLLIN, 0};
        if (::poll(&watched, 1, left_ms(deadline)) <= 0)
            continue;
        char buffer[65536];
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        // Errors other than these two count as the end too: on Linux a pseudo-terminal's master
        // reports EIO, not 0, once its other side is closed.
        if (count > 0)
            received_.append(buffer, static_cast<size_t>(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            eof_ = true;
    }
    return true;
}

bool Peer::read_to_end(Milliseconds timeout)
{
    // The condition ignores the bytes and watches the flag that read_until() sets before testing
    // it again.
    read_until([this](const std::string&) { return eof_; }, timeout);
    return eof_;
}

void socket_pair(int fds[2], int buffer)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    if (buffer > 0)
        for (int i = 0; i < 2; ++i) {
            ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            ::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
}

int connect_loopback(int port, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    do {
        // Each try takes a new socket, as one whose connect failed cannot portably be used again.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        struct pollfd none {};
        ::poll(&none, 0, 10);  // the listener is still starting: try again shortly
    } while (Clock::now() < deadline);
    return -1;
}

int free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0, so the kernel picks one, and getsockname() reads it back.
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::unique_ptr<ChildProcess> socket_activate(const std::string& socket_activate,
                                              const std::vector<std::string>& command, int& port, std::string& error,
                                              const std::function<int()>& choose_port)
{
    const int ATTEMPTS = 10;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        port = choose_port();
        if (port <= 0) {
            error = "no loopback port to bind";
            return nullptr;
        }
        std::vector<std::string> args = {socket_activate, "--accept", "--inetd", "-l",
                                         "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), command.begin(), command.end());
        auto listener = std::make_unique<ChildProcess>(args, ChildProcess::Input::pipe);
        auto listening = [&] { return listener->err().find("Listening on") != std::string::npos; };
        // A socket it cannot open ends it, with this line last.
        auto failed = [&] { return listener->err().find("Failed to open") != std::string::npos; };
        // The result is not needed: the checks below tell listening, failure and silence apart.
        listener->collect_until([&] { return listening() || failed(); }, Milliseconds(5000));
        if (listening())
            return listener;
        error = listener->err();
        // Only a taken port is worth another try; port 70000, say, fails for another reason and
        // returns at once.
        if (error.find("Address already in use") == std::string::npos) {
            if (error.empty())
                error = "it said nothing in 5 s";
            return nullptr;
        }
        listener->wait(Milliseconds(5000));
    }
    error = "every port tried was taken meanwhile (" + std::to_string(ATTEMPTS) + " tries)";
    return nullptr;
}

int listening_loopback()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&loopback), sizeof loopback) != 0 ||
        ::listen(fd, 1) != 0)
        throw std::runtime_error(std::string("a listening loopback socket: ") + std::strerror(errno));
    // The caller owns the descriptor, and can learn the port with getsockname().
    return fd;
}

}  // namespace lightbar::testing
