// A served call from the test's side: a caller's end of a TCP connection
// to `lightbar serve`, and the listener itself with its log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace lightbar::testing {

const std::string BINARY = LIGHTBAR_BINARY;
using Clock = std::chrono::steady_clock;
constexpr Milliseconds BOUND(10000);

inline int left_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<Milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The caller's end of a connection.
class Caller {
public:
    explicit Caller(int fd) : fd_(fd) {}
    // A TCP connection to 127.0.0.1:`port` from `source` (any of 127.0.0.0/8),
    // taking in at most `receive_buffer` bytes at a time when it is set.
    // `bound` is told the caller's own port before it connects.
    static std::unique_ptr<Caller> to(int port, const char* source = "127.0.0.1", int receive_buffer = 0,
                                      const std::function<void(int)>& bound = {})
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof from;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (bound)
            bound(ntohs(from.sin_port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            return nullptr;
        }
        auto caller = std::make_unique<Caller>(fd);
        caller->port_ = ntohs(from.sin_port);
        return caller;
    }
    ~Caller() { ::close(fd_); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    int port() const { return port_; }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close_sending() { ::shutdown(fd_, SHUT_WR); }
    // Reads until what came holds `size` bytes; false when the connection
    // closed or the bound passed first.
    bool read_size(size_t size)
    {
        Clock::time_point until = Clock::now() + BOUND;
        while (received_.size() < size)
            if (!read_some(until))
                return false;
        return true;
    }
    // Reads until what came ends with `end`.
    bool read_until_end(const std::string& end)
    {
        Clock::time_point until = Clock::now() + BOUND;
        while (received_.size() < end.size() || received_.compare(received_.size() - end.size(), end.size(), end))
            if (!read_some(until))
                return false;
        return true;
    }
    // Reads until the server closes; false when the bound passed first.
    bool read_to_end()
    {
        Clock::time_point until = Clock::now() + BOUND;
        while (read_some(until)) {
        }
        return closed_;
    }
    // True when nothing came for `quiet` and the connection is still open.
    bool silent_for(Milliseconds quiet)
    {
        size_t had = received_.size();
        Clock::time_point until = Clock::now() + quiet;
        while (!closed_ && received_.size() == had && read_some(until)) {
        }
        return !closed_ && received_.size() == had;
    }
    // What came so far, which is then forgotten.
    std::string take()
    {
        std::string out;
        out.swap(received_);
        return out;
    }

private:
    bool read_some(Clock::time_point until)
    {
        struct pollfd watched = {fd_, POLLIN, 0};
        if (::poll(&watched, 1, left_ms(until)) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    int port_ = 0;
    bool closed_ = false;
    std::string received_;
};

// Durations vary: ", 0.012 s" at the end of a log line becomes ", T s".
inline std::string without_duration(const std::string& line)
{
    size_t comma = line.rfind(", ");
    if (comma == std::string::npos || line.size() < comma + 4 || line.compare(line.size() - 2, 2, " s") != 0)
        return line;
    std::string number = line.substr(comma + 2, line.size() - 2 - (comma + 2));
    return number.find_first_not_of("0123456789.") == std::string::npos ? line.substr(0, comma) + ", T s" : line;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(without_duration(text.substr(at, end - at)));
    return out;
}

// Run as root, the listener becomes nobody.
inline std::vector<std::string> user_args()
{
    if (::geteuid() == 0)
        return {"--user", "nobody"};
    return {};
}

// `lightbar serve ARGS...`, its log on standard error.
class Listener {
public:
    // `start`: what runs `lightbar serve`.
    explicit Listener(const std::vector<std::string>& args, const ChildSetup& setup = {},
                      const std::vector<std::string>& start = {BINARY, "serve"})
        : child_(command(start, args), setup)
    {
    }
    static std::vector<std::string> command(const std::vector<std::string>& start,
                                            const std::vector<std::string>& args)
    {
        std::vector<std::string> all = start;
        std::vector<std::string> user = user_args();
        all.insert(all.end(), user.begin(), user.end());
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // The log once it holds `count` lines (or the bound passed).
    std::vector<std::string> lines(size_t count)
    {
        child_.collect_until([&] { return lines_of(child_.err()).size() >= count; }, BOUND);
        return lines_of(child_.err());
    }
    // The port of the first line, "lightbar: listening on 127.0.0.1:PORT".
    int port()
    {
        std::vector<std::string> first = lines(1);
        return first.empty() ? -1 : std::atoi(first[0].c_str() + first[0].rfind(':') + 1);
    }
    ChildProcess& process() { return child_; }

private:
    ChildProcess child_;
};

inline std::string logged(const Caller& caller, const std::string& node, const std::string& ending,
                   const std::string& address = "127.0.0.1")
{
    return "lightbar: " + address + " port " + std::to_string(caller.port()) + " node " + node + ": " + ending +
           ", T s";
}

inline std::string listening(int port) { return "lightbar: listening on 127.0.0.1:" + std::to_string(port); }

}  // namespace lightbar::testing
