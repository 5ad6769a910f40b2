// The far end of a served run's connection, for the tests: a client that
// sends bytes and collects what arrives, and the sockets to connect it by.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace lightbar::testing {

using Milliseconds = std::chrono::milliseconds;

// The client's end of a connection (a socket, or the master side of a
// pseudo-terminal that stands for a serial line): sends bytes and collects
// what arrives.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) { ::signal(SIGPIPE, SIG_IGN); }
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(std::string_view bytes);
    // Collects until `received()` satisfies `done`; false after `timeout`.
    bool read_until(const std::function<bool(const std::string&)>& done, Milliseconds timeout = Milliseconds(5000));
    // Collects until the server closes its end; false after `timeout`.
    bool read_to_end(Milliseconds timeout = Milliseconds(5000));
    void close();

    const std::string& received() const { return received_; }
    bool closed_by_server() const { return eof_; }

private:
    int fd_;
    std::string received_;
    bool eof_ = false;
};

// A connected pair of stream sockets, both ends close-on-exec; `buffer`
// (bytes, 0 for the default) limits what each end holds unread.
void socket_pair(int fds[2], int buffer = 0);
// A TCP connection to 127.0.0.1:`port`, retried until `timeout` passes; -1 then.
int connect_loopback(int port, Milliseconds timeout);
// A loopback port that was free a moment ago.
int free_loopback_port();
// A close-on-exec TCP socket listening on 127.0.0.1, on a port of the
// kernel's choosing, never accepting.
int listening_loopback();

// `socket_activate` (systemd-socket-activate) listening on a loopback port,
// starting `command` for each connection, once it says it listens; `port`
// is the port.  Tests running at once may take a port between its choice
// and the listener's bind: then the listener ends saying the address is in
// use, and another port is tried.  Null, with the listener's messages in
// `error`, when it does not start for another reason or no port was free.
// `choose_port` picks each port to try.
std::unique_ptr<ChildProcess> socket_activate(const std::string& socket_activate,
                                              const std::vector<std::string>& command, int& port, std::string& error,
                                              const std::function<int()>& choose_port = free_loopback_port);

}  // namespace lightbar::testing
