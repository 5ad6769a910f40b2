// Many web callers at once (WebSocket clients of our own, not a browser)
// through an inetd-style listener on a loopback port, or `lightbar serve
// --listen-web`: each connects, sends
// its upgrade request, waits for the handshake and the whole first paint in
// its first message, then sends Down and Enter as text messages and reads
// to the close.  Prints the time from connecting to the end of the first
// paint (median, 99th percentile, worst), whether every caller got every
// byte right (the messages' payloads against a scripted run's), whether
// every session ended with a normal closure, and the CPU per connection of
// the listener and every process it started (a control group of their
// own).  Not a test: the figures are for docs/performance.md.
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
// The caller's screen reset, the cursor keys in their normal mode, the
// screen cleared and the cursor hidden, before the paint (SERVED_FRAME in
// bench/nine_by_23.sh).
const std::string OPENING = "\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l";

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
    CpuGroup cpu;
    cpu.take(listener);
    for (pid_t child : children_of(listener))
        cpu.add(child);  // a prepared process, made before the group was
    long long before = cpu.ns();

    // The handshake and the first paint in one message.
    Callers group(SWITCHED + server_frame(0x82, paint), callers);
    std::vector<Caller>& all = group.all;
    group.hello = UPGRADE;
    auto drain_log = [&] { log.drain(); };
    group.call(loopback(port), [&] { return group.all_painted(); }, 60, drain_log);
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
    // The inetd-style listener says how each run ended; the listener of
    // `serve` logs each call.
    auto ended = [&] { return count(log_text, "died with code") + count(log_text, " node "); };
    log.wait_for([&] { return ended() >= all.size(); }, 10);
    bool inetd = count(log_text, "died with code") > 0;
    size_t chose = inetd ? count(log_text, "died with code 0\n") : count(log_text, ": chosen \"");
    long long after = cpu.ns();
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    std::printf("callers                         %d\n", callers);
    std::printf("handshake and first paint whole %d of %d\n", first.right, callers);
    if (!first.times.empty())
        std::printf("connect to end of first paint   median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(first.times, 0.5), percentile(first.times, 0.99), percentile(first.times, 1.0));
    std::printf("Down, Enter: every byte right   %d of %d\n", right, callers);
    std::printf("closed with 1000                %d of %d\n", normal, callers);
    std::printf("sessions ended choosing (0)     %zu of %d\n", chose, callers);
    std::printf("CPU per connection, sessions and listener (%s)  %.3f ms\n", cpu.unit().c_str(),
                static_cast<double>(after - before) / 1e6 / callers);
    return first.right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
