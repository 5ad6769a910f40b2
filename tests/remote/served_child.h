// What the served-run tests need around the real lightbar binary: a child
// whose connection is a socket (as standard input and output, or inherited
// at a descriptor a drop file names), optionally with a pseudo-terminal as
// its controlling terminal (the sysop's console); and the far end of the
// connection, a client that speaks telnet as far as the tests need.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lightbar::testing {

using Milliseconds = std::chrono::milliseconds;

struct ServedEnd {
    bool exited = false;
    int exit_code = -1;
    bool timed_out = false;
};

struct ServedSetup {
    std::vector<std::string> args;  // args[0] is the program's path
    int stdio_socket = -1;          // becomes standard input and output
    int inherited = -1;             // stays open in the child at `inherited_at`
    int inherited_at = -1;
    bool console = false;           // a pseudo-terminal as the controlling terminal
};

class ServedChild {
public:
    explicit ServedChild(const ServedSetup& setup);
    ~ServedChild();
    ServedChild(const ServedChild&) = delete;
    ServedChild& operator=(const ServedChild&) = delete;

    // Types on the console (the pseudo-terminal's master side).
    void type(std::string_view bytes);
    // Collects the console's output and standard error until `done` holds.
    bool collect_until(const std::function<bool()>& done, Milliseconds timeout);
    ServedEnd wait(Milliseconds timeout = Milliseconds(10000));

    pid_t pid() const { return pid_; }
    const std::string& err() const { return err_; }
    const std::string& console() const { return console_; }
    int console_terminal() const { return slave_; }
    const struct termios& console_modes_before() const { return before_; }

private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int err_fd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    struct termios before_ {};
    bool ended_ = false;
    ServedEnd end_;
    std::string err_, console_;
};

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

}  // namespace lightbar::testing
