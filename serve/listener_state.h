// The listener's own state and the pieces of its work, shared by the
// files that do that work: the loop and the callers arriving
// (listener.cpp), the callers' own processes and their endings
// (listener_sessions.cpp), and the configuration (listener_config.cpp).
// Not for use outside serve/.
#pragma once

#include "serve/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "screenmodel/safe_text.h"
#include "serve/addresses.h"
#include "serve/log_sink.h"
#include "serve/privileges.h"
#include "serve/proxy_read.h"
#include "serve/sockets.h"
#include "session/signals.h"

namespace lightbar::serve::detail {

using Clock = std::chrono::steady_clock;

constexpr const char BUSY_LINE[] = "all lines are busy\r\n";
// How long a refused caller's connection is kept half-closed so that the
// line reaches the caller before the connection goes.
constexpr auto BUSY_LINGER = std::chrono::seconds(2);
constexpr size_t KEY_BYTES = 16;
constexpr size_t CHECK_MESSAGE_BYTES = 4096;

// What a session's process sends the listener just before it ends, as one
// datagram on the socket all sessions share.
struct EndRecord {
    pid_t pid;
    uint8_t ending;
    uint8_t key_length;
    char key[KEY_BYTES];
};

// What each descriptor in the event loop is.
enum class Tag : uint64_t { listening = 1, signals, records, pending };
inline uint64_t tagged(Tag tag, int fd)
{
    return static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(fd);
}

struct AddressHash {
    size_t operator()(const Address16& address) const
    {
        size_t h = 1469598103934665603ull;
        for (uint8_t b : address.bytes)
            h = (h ^ b) * 1099511628211ull;
        return h;
    }
};

struct Session {
    Caller caller;
    Address16 address;
    Clock::time_point start;
    bool logged = true;  // false for a balancer's own check
};

// A connection the listener holds before (or instead of) a session: one
// whose PROXY header is being read, or a refused one being closed.
struct Pending {
    enum class Kind { proxy, busy } kind;
    int fd;
    Address16 address;
    uint16_t port;
    Clock::time_point start;
    Clock::time_point deadline;
};

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}


class Listener {
public:
    Listener(const ListenerOptions& options, const ListenerCallbacks& callbacks)
        : options_(options), callbacks_(callbacks), log_(options.syslog_socket)
    {
        for (unsigned node = 1; node <= options.max_callers; ++node)
            free_nodes_.insert(static_cast<int>(node));
    }
    ~Listener();

    // Binds, drops privileges and reads the configuration: "" or why not.
    std::string start();
    void run();
    // One line where the log goes, even when quiet.
    void complain(const std::string& line) { log_.line(line); }

private:
    void log(const std::string& line)
    {
        if (!options_.quiet)
            log_.line(line);
    }
    void log_call(const std::string& address, uint16_t port, int node, Ending ending, const std::string& detail,
                  Clock::time_point start)
    {
        if (options_.quiet)
            return;
        Caller caller{address, port, node};
        log_.line(call_line(caller, ending, detail, seconds_since(start)));
    }

    void watch(int fd, uint32_t events, uint64_t data);
    void accept_all(int listening);
    void admit(int fd, const Address16& address, uint16_t port, Clock::time_point start, bool from_balancer,
               bool logged);
    void refuse_busy(int fd, const Address16& address, uint16_t port, Clock::time_point start,
                     const std::string& why);
    void read_header(Pending& pending, uint32_t events);
    void end_pending(int fd);
    void expire_pending();
    int next_timeout() const;

    void on_signals();
    void reap();
    void drain_records();
    void end_session(pid_t pid, int status);

    void reread();
    void start_check(std::string bytes);
    void finish_check(int status);
    std::string check_now(const std::string& bytes);

    [[noreturn]] void run_session(int fd, const Caller& caller, bool header_checked);
    void close_inherited(int keep);

    const ListenerOptions& options_;
    const ListenerCallbacks& callbacks_;
    LogSink log_;
    std::vector<Network> balancers_;
    std::vector<int> listening_;
    int epoll_ = -1;
    int signals_ = -1;
    int records_[2] = {-1, -1};  // read end in the listener, write end for the sessions
    sigset_t blocked_{};
    sigset_t old_mask_{};

    std::string config_;
    std::unordered_map<pid_t, Session> sessions_;
    std::unordered_map<pid_t, SessionEnd> reported_;
    std::set<int> free_nodes_;
    std::unordered_map<Address16, unsigned, AddressHash> per_address_;
    std::map<int, Pending> pending_;
    bool accept_paused_ = false;

    pid_t check_pid_ = -1;
    int check_pipe_ = -1;
    std::string check_bytes_;
    bool reread_again_ = false;

    int terms_ = 0;
};

}  // namespace lightbar::serve::detail
