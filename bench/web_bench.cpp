// Many web callers at once (WebSocket clients of our own, not a browser)
// through an inetd-style listener on a loopback port: each connects, sends
// its upgrade request, waits for the handshake and the whole first paint in
// its first message, then sends Down and Enter as text messages and reads
// to the close.  Prints the time from connecting to the end of the first
// paint (median, 99th percentile, worst), whether every caller got every
// byte right (the messages' payloads against a scripted run's), whether
// every session ended with a normal closure, and the CPU per connection of
// the sessions (reaped by the listener).  Not a test: the figures are for
// docs/performance.md.
//
//   web_bench EXPECTED_PAINT EXPECTED_REST CALLERS LISTENER...
//
// "PORT" in LISTENER's arguments becomes the loopback port.
#include "bench_callers.h"
#include "tests/support/websocket_frames.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bench;

namespace {

const std::string UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const std::string SWITCHED = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
// The caller's screen cleared and the cursor hidden, before the paint.
const std::string OPENING = "\x1b[0m\x1b[2J\x1b[H\x1b[?25l";

using lightbar::websocket::client_frame;
using lightbar::websocket::server_frame;

// The payloads of the binary messages in `wire` and the code of its close
// (0: none); false when `wire` is not whole server frames.
bool read_frames(std::string_view wire, std::string& payloads, int& close_code)
{
    close_code = 0;
    while (!wire.empty()) {
        if (wire.size() < 2 || (wire[1] & 0x80))
            return false;
        unsigned char opcode = wire[0] & 0x0F;
        size_t length = static_cast<unsigned char>(wire[1]) & 0x7F, header = 2;
        if (length == 126) {
            if (wire.size() < 4)
                return false;
            length = (static_cast<unsigned char>(wire[2]) << 8) | static_cast<unsigned char>(wire[3]);
            header = 4;
        } else if (length == 127) {
            return false;  // nothing this large is sent
        }
        if (wire.size() < header + length)
            return false;
        std::string_view payload = wire.substr(header, length);
        if (opcode == 0x2)
            payloads.append(payload);
        else if (opcode == 0x8 && payload.size() >= 2)
            close_code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        wire.remove_prefix(header + length);
    }
    return true;
}


// Sends the upgrade request on every caller's socket as soon as it is
// connected.
void send_upgrades(std::vector<Caller>& all)
{
    std::vector<bool> sent(all.size(), false);
    size_t left = all.size();
    auto until = Clock::now() + std::chrono::seconds(30);
    while (left > 0 && Clock::now() < until) {
        std::vector<pollfd> wanted;
        std::vector<size_t> which;
        for (size_t i = 0; i < all.size(); ++i)
            if (!sent[i]) {
                wanted.push_back({all[i].fd, POLLOUT, 0});
                which.push_back(i);
            }
        if (::poll(wanted.data(), wanted.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < wanted.size(); ++k)
            if (wanted[k].revents & POLLOUT) {
                ssize_t n = ::send(wanted[k].fd, UPGRADE.data(), UPGRADE.size(), MSG_NOSIGNAL);
                if (n == static_cast<ssize_t>(UPGRADE.size()) || (n < 0 && errno != EAGAIN && errno != ENOTCONN)) {
                    sent[which[k]] = true;
                    --left;
                }
            }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: web_bench PAINT REST CALLERS LISTENER...\n");
        return 2;
    }
    std::string paint = OPENING + read_file(argv[1]);
    std::string rest = read_file(argv[2]);
    int callers = std::atoi(argv[3]);
    raise_file_limit();

    int port = free_port();
    Logged log;
    if (!start_listener(log, std::vector<std::string>(argv + 4, argv + argc), port))
        return 1;
    pid_t listener = log.pid;
    const std::string& log_text = log.text;
    Ticks before = cpu_ticks(listener);

    // The handshake and the first paint in one message.
    Callers group(SWITCHED + server_frame(0x82, paint), callers);
    std::vector<Caller>& all = group.all;
    group.connect_all(loopback(port));
    send_upgrades(all);
    auto drain_log = [&] { log.drain(); };
    group.pump([&] { return group.all_painted(); }, 60, drain_log);
    Painted first = painted(group);

    group.send_all(client_frame(0x81, "\x1b[B") + client_frame(0x81, "\r"));
    group.pump([&] { return group.all_closed(); }, 60, drain_log);
    int right = 0, normal = 0;
    for (const Caller& c : all) {
        std::string payloads;
        int code = 0;
        bool whole = c.received.compare(0, SWITCHED.size(), SWITCHED) == 0 &&
                     read_frames(std::string_view(c.received).substr(SWITCHED.size()), payloads, code);
        right += c.closed && whole && payloads == paint + rest;
        normal += code == 1000;
    }
    log.wait_for([&] { return count(log_text, "died with code") >= all.size(); }, 10);
    size_t chose = count(log_text, "died with code 0\n");
    Ticks after = cpu_ticks(listener);
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("callers                         %d\n", callers);
    std::printf("handshake and first paint whole %d of %d\n", first.right, callers);
    if (!first.times.empty())
        std::printf("connect to end of first paint   median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(first.times, 0.5), percentile(first.times, 0.99), percentile(first.times, 1.0));
    std::printf("Down, Enter: every byte right   %d of %d\n", right, callers);
    std::printf("closed with 1000                %d of %d\n", normal, callers);
    std::printf("sessions ended choosing (0)     %zu of %d\n", chose, callers);
    std::printf("CPU per connection, sessions and listener (10 ms ticks)  %.3f ms\n",
                (after.with_children - before.with_children) * tick_ms / callers);
    return first.right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
