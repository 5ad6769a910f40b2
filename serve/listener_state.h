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
#include <sys/prctl.h>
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
#include <deque>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>

#include "screenmodel/safe_text.h"
#include "serve/addresses.h"
#include "serve/log_sink.h"
#include "serve/prepared_channel.h"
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
enum class Tag : uint64_t { listening = 1, signals, records, pending, prepared };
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
    Address16 address;  // as the limit per address counts it
    Clock::time_point start;
    bool logged = true;  // false for a balancer's own check
};

// A process with the session made up to its first key poll, from which
// callers' processes are forked.
struct Prepared {
    pid_t pid = -1;
    bool ready = false;     // it waits for callers
    bool retiring = false;  // told to end: no more callers for it
    bool again = false;     // made again after the one before ended on its own
    std::string opening;    // what each caller is sent first (its first paint)
    // Callers painted, with their connections, not yet taken in by it.
    std::deque<std::pair<int, PreparedMessage>> waiting;
    bool watching_room = false;  // woken when its socket has room again
    // By node: callers sent to it whose processes have not been reported.
    std::unordered_map<int, Session> handed;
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

// How the bytes already waiting on `fd` (looked at, not taken) start: like
// a PROXY header or not.  `seen`, when given, is told how many there were
// (0 or less: none yet, or the connection closed).
inline Resemblance waiting_resemblance(int fd, ssize_t* seen = nullptr)
{
    char start[16];
    ssize_t n = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (seen)
        *seen = n;
    return n > 0 ? resembles_proxy_header(std::string_view(start, static_cast<size_t>(n))) : Resemblance::no;
}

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

    // Callers whose processes are on or being started.
    size_t callers_on() const
    {
        size_t on = sessions_.size();
        for (const auto& [fd, prepared] : prepared_)
            on += prepared.handed.size();
        return on;
    }
    void on_signals();
    void reap();
    void drain_records();
    void end_session(pid_t pid, int status);
    // The line and the count of its address that a call held, given back.
    void free_line(const Session& session);
    // A call whose process never started: its line given back, and logged
    // as failed for `why`.
    void end_unstarted(const Session& session, const std::string& why);

    void reread();
    void start_check(std::string bytes);
    void finish_check(int status);
    std::string check_now(const std::string& bytes);
    [[noreturn]] void run_check(int out, const std::string& bytes);

    [[noreturn]] void run_session(int fd, const Caller& caller, bool header_checked);
    bool names_another_caller(int fd);
    [[noreturn]] void report_and_exit(const SessionEnd& end);
    void close_inherited(std::initializer_list<int> keep);

    // The prepared process, as the listener sees it.
    void start_prepared();
    void wait_until_prepared();
    // Takes `fd` over (true) when there is a prepared process to take it.
    bool hand_to_prepared(int fd, bool header_checked, const Session& session);
    void send_waiting(int control);
    void retire_prepared(int fd);
    void on_prepared(int fd);
    void drain_prepared();
    void prepared_gone(int fd);
    // ... and in the prepared process itself.
    [[noreturn]] void run_prepared(int control);
    int next_caller(Caller& caller, std::string_view opening, size_t& sent);
    void forward_endings();
    [[noreturn]] void retire_now();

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

    std::map<int, Prepared> prepared_;  // by the descriptor of its socket
    int current_prepared_ = -1;         // the one callers go to, or -1
    unsigned prepared_restarts_ = 0;    // since the configuration was read
    // In the prepared process: its socket to the listener, and its
    // children's endings.
    int control_ = -1;
    int children_ = -1;
};

}  // namespace lightbar::serve::detail
