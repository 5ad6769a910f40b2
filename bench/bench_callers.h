// What the telnet-caller benchmarks share: many callers at once on one
// epoll, a listener started with its standard error on a pipe, and the
// figures read from /proc for the listener and its sessions.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/files.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using lightbar::testing::read_file;

// 127.0.0.1:`port`.
sockaddr_in loopback(int port);

// Lifts the soft limit on open files to the hard one: one socket a caller.
void raise_file_limit();

struct Caller {
    int fd = -1;
    Clock::time_point connected;
    double paint_ms = -1;
    std::string received;
    bool closed = false;
};

// Callers that connect one after another as fast as they can, taking in
// what has come between two connects, so that a caller's time counts from
// its own connect and no caller waits for the others to be connected.
// A caller's paint time is taken when it holds as many bytes as `wire`.
struct Callers {
    std::vector<Caller> all;
    int epoll = -1;
    std::string wire;
    std::string hello;  // what each caller sends as soon as it is connected (a request), if anything

    Callers(const std::string& first, int callers) : all(static_cast<size_t>(callers)), wire(first) {}
    // Connects every caller to `address`, then takes in until `done` or the bound.
    void call(const sockaddr_in& address, const std::function<bool()>& done, int seconds,
              const std::function<void()>& between = [] {});
    // Takes in what comes within `timeout_ms` (0: what is there).
    void take_in(int timeout_ms);
    // Takes in until `done` or the bound.
    void pump(const std::function<bool()>& done, int seconds, const std::function<void()>& between = [] {});
    bool all_painted() const;
    bool all_closed() const;
    // Sends `bytes` to every caller still connected.
    void send_all(const std::string& bytes);
};

// The paint times of the callers that were painted, and how many of them
// received exactly `wire`.
struct Painted {
    std::vector<double> times;
    int right = 0;
};
Painted painted(const Callers& group);

// A command run with its standard error on a non-blocking pipe.
struct Logged {
    pid_t pid = -1;
    int fd = -1;
    std::string text;

    // Starts `argv` (ending in a null pointer); false when no pipe.
    bool start(char* const* argv);
    // Appends what the pipe holds now.
    void drain();
    // Drains until `done` or `seconds` have passed.
    void wait_for(const std::function<bool()>& done, int seconds);
};

// A loopback port free now.
int free_port();
// Starts the listener `command` with "PORT" in its arguments made `port`,
// and waits (at most 5 s) for it to say "Listening on"; false when it did
// not start.
bool start_listener(Logged& log, std::vector<std::string> command, int port);

// The fields of /proc/PID/stat after the command's name.
std::vector<std::string> stat_fields(pid_t pid);
std::vector<pid_t> children_of(pid_t parent);
// Voluntary and involuntary context switches together.
long wakeups(pid_t pid);
double private_mib(pid_t pid);

// CPU time in clock ticks: the process's own (user + system), and with it
// that of its reaped children.
struct Ticks {
    long own = 0;
    long with_children = 0;
};
Ticks cpu_ticks(pid_t pid);
// The minor page faults of a process so far.
long minor_faults(pid_t pid);

// CPU time on the scheduler's clock, in nanoseconds.
long long cpu_ns(pid_t pid);

// The CPU time of a process and of every process it starts from then on,
// ended or not, in nanoseconds: a control group of its own (cgroup v1's
// cpuacct, or v2's cpu.stat), where one can be made; else the process's
// ticks with its reaped children's.
class CpuGroup {
public:
    ~CpuGroup();
    // Moves `pid` into a group of its own; false when none could be made.
    bool take(pid_t pid);
    // Moves `pid` too (a process the first one started before it was taken).
    void add(pid_t pid) const;
    long long ns() const;
    // What ns() counts in: "ns" or the length of a tick.
    std::string unit() const;

private:
    std::string dir_;
    bool v2_ = false;
    pid_t pid_ = -1;
};

// A minimal server of the benchmark's own, in a child process on `cpus`
// (as taskset takes them, "" for any): one epoll, each caller sent `first`
// as it is taken in, `after` on the first bytes from it, then closed.  The
// least that serving these callers can take on this machine.
struct LimitServer {
    pid_t pid = -1;
    int port = 0;
    bool start(const std::string& first, const std::string& after, const std::string& cpus);
    void stop();
};

double percentile(std::vector<double> values, double p);
size_t count(const std::string& text, const std::string& what);

}  // namespace bench
