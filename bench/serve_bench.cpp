// Many telnet callers at once against a listener that forks a session per
// caller without exec (the listener of `lightbar serve`, or its test server
// with the trivial session).  Each caller connects, waits for its whole
// first paint, idles, then sends one key and waits for the end.  Prints the
// time from connecting to the end of the first paint (median, 99th
// percentile, worst), whether every caller got every byte right and every
// call was logged as chosen, the CPU time per connection (listener and
// sessions), the private memory of each idle session, and the wake-ups of
// idle sessions and of the idle listener.  Not a test: figures only.
//
//   serve_bench [--after FILE] [--limit CPUS] WIRE CALLERS IDLE_SECONDS LISTENER...
//   serve_bench [--after FILE] WIRE CALLERS IDLE_SECONDS --connect IPV4:PORT
//
// --limit: first the same callers against a minimal epoll server of the
// benchmark's own on CPUS (as taskset takes them; "-" for any), which sends
// WIRE to each caller as it is taken in: the least that serving them takes
// on this machine; then the listener's paint times beside it, as ratios.
//
// WIRE holds the bytes every caller must receive first; FILE, those that
// follow the key to the end (none without --after).  LISTENER is the
// command that listens on 127.0.0.1:0 and says "listening on ADDR:PORT" on
// standard error, then one line per call ending "chosen ..." for the key.
// With --connect the callers call a listener already there (a balancer in
// front of several): only the callers' figures are printed.
#include "bench_callers.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

// Callers only, against a listener (or balancer) already there.
int call_only(const std::string& wire, const std::string& after, int callers, int idle_seconds, const std::string& target)
{
    size_t colon = target.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (colon == std::string::npos ||
        ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "serve_bench: %s is no IPV4:PORT\n", target.c_str());
        return 2;
    }
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    Callers group(wire, callers);
    group.call(address, [&] { return group.all_painted(); }, 60);
    Painted first = painted(group);
    std::vector<double>& paint_times = first.times;
    int painted_right = first.right;
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    group.send_all("a");
    group.pump([&] { return group.all_closed(); }, 60);
    int right = 0;
    for (const Caller& c : group.all)
        right += c.closed && c.received == wire + after;
    std::printf("callers                            %d to %s\n", callers, target.c_str());
    std::printf("first paint received whole         %d of %d\n", painted_right, callers);
    if (!paint_times.empty())
        std::printf("connect to end of first paint      median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(paint_times, 0.5), percentile(paint_times, 0.99), percentile(paint_times, 1.0));
    std::printf("key, end: every byte right         %d of %d\n", right, callers);
    return painted_right == callers && right == callers ? 0 : 1;
}

// The paint times against the benchmark's own minimal server.
struct Limit {
    bool measured = false;
    double median = 0, p99 = 0, worst = 0;
};

Limit limit_of(const std::string& wire, const std::string& after, int callers, const std::string& cpus)
{
    Limit limit;
    LimitServer server;
    if (!server.start(wire, after, cpus))
        return limit;
    Callers group(wire, callers);
    group.call(loopback(server.port), [&] { return group.all_painted(); }, 60);
    Painted first = painted(group);
    group.send_all("a");
    group.pump([&] { return group.all_closed(); }, 60);
    server.stop();
    int right = 0;
    for (const Caller& c : group.all)
        right += c.closed && c.received == wire + after;
    if (first.right != callers || right != callers || first.times.empty())
        return limit;
    limit.measured = true;
    limit.median = percentile(first.times, 0.5);
    limit.p99 = percentile(first.times, 0.99);
    limit.worst = percentile(first.times, 1.0);
    return limit;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string after, limit_cpus;
    bool limit = false;
    for (;;) {
        if (argc > 2 && std::string(argv[1]) == "--after")
            after = read_file(argv[2]);
        else if (argc > 2 && std::string(argv[1]) == "--limit")
            limit_cpus = argv[2], limit = true;
        else
            break;
        argc -= 2;
        argv += 2;
    }
    if (limit_cpus == "-")
        limit_cpus.clear();
    if (argc < 5) {
        std::fprintf(stderr, "usage: serve_bench [--after FILE] WIRE CALLERS IDLE_SECONDS LISTENER...\n");
        return 2;
    }
    std::string wire = read_file(argv[1]);
    int callers = std::atoi(argv[2]);
    int idle_seconds = std::atoi(argv[3]);
    raise_file_limit();

    if (std::string(argv[4]) == "--connect" && argc > 5)
        return call_only(wire, after, callers, idle_seconds, argv[5]);

    // The limit first, alone on its CPUs.
    Limit least;
    if (limit && !(least = limit_of(wire, after, callers, limit_cpus)).measured) {
        std::fprintf(stderr, "serve_bench: the limit server did not serve every caller right\n");
        return 1;
    }
    Logged log;
    if (!log.start(argv + 4))
        return 1;
    pid_t listener = log.pid;
    CpuGroup whole;
    whole.take(listener);  // before it starts a process: the group is every process of the listener's
    const std::string& log_text = log.text;
    auto drain_log = [&] { log.drain(); };
    log.wait_for([&] { return log_text.find('\n') != std::string::npos; }, 5);
    size_t colon = log_text.find('\n') == std::string::npos ? std::string::npos
                                                             : log_text.rfind(':', log_text.find('\n'));
    if (colon == std::string::npos || log_text.find("listening on") == std::string::npos) {
        std::fprintf(stderr, "serve_bench: the listener did not start: %s\n", log_text.c_str());
        ::kill(listener, SIGKILL);
        return 1;
    }
    int port = std::atoi(log_text.c_str() + colon + 1);

    // Before any caller, the listener's only child is the process the
    // callers' processes are forked from, when it prepares one: its share
    // is the listener's.
    std::vector<pid_t> prepared = children_of(listener);
    for (pid_t pid : prepared)
        whole.add(pid);
    auto prepared_side = [&](auto figure) {
        decltype(figure(listener)) total = 0;
        for (pid_t pid : prepared)
            total += figure(pid);
        return total;
    };
    auto listener_side = [&](auto figure) { return figure(listener) + prepared_side(figure); };

    // The idle listener, before any caller.
    long listener_before = listener_side(wakeups);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double idle_listener = static_cast<double>(listener_side(wakeups) - listener_before) / idle_seconds;

    // All callers at once.
    long long cpu_before = whole.ns();
    long long listener_ns_before = listener_side(cpu_ns);
    long long prepared_ns_before = prepared_side(cpu_ns);
    long listener_faults_before = listener_side(minor_faults);
    Callers group(wire, callers);
    std::vector<Caller>& all = group.all;
    group.call(loopback(port), [&] { return group.all_painted(); }, 60, drain_log);
    Painted first = painted(group);
    std::vector<double>& paint_times = first.times;
    int painted_right = first.right;

    // Idle sessions, and the listener with them.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<pid_t> sessions;
    for (pid_t pid : children_of(listener))
        if (std::find(prepared.begin(), prepared.end(), pid) == prepared.end())
            sessions.push_back(pid);
    for (pid_t parent : prepared)
        for (pid_t pid : children_of(parent))
            sessions.push_back(pid);
    std::vector<double> memory;
    std::map<pid_t, long> switches;
    // The listener's side up to here: every caller taken in and its
    // session idle.
    long long listener_idle_ns = listener_side(cpu_ns) - listener_ns_before;
    long long prepared_idle_ns = prepared_side(cpu_ns) - prepared_ns_before;
    long long sessions_ns = 0;
    long sessions_faults = 0;
    long listener_faults = listener_side(minor_faults) - listener_faults_before;
    for (pid_t pid : sessions) {
        sessions_faults += minor_faults(pid);
        memory.push_back(private_mib(pid));
        sessions_ns += cpu_ns(pid);
        switches[pid] = wakeups(pid);
    }
    long listener_busy_before = listener_side(wakeups);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    long idle_switches = 0;
    for (pid_t pid : sessions)
        idle_switches += wakeups(pid) - switches[pid];
    double listener_with_sessions =
        static_cast<double>(listener_side(wakeups) - listener_busy_before) / idle_seconds;

    // One key from everyone: every call ends chosen, and is logged.
    group.send_all("a");
    group.pump([&] { return group.all_closed(); }, 60, drain_log);
    int right = 0;
    for (const Caller& c : all)
        right += c.closed && c.received == wire + after;
    log.wait_for([&] { return count(log_text, ": chosen \"a\"") >= all.size(); }, 10);
    size_t chose = count(log_text, ": chosen \"a\"");
    long long cpu_after = whole.ns();
    long long listener_ns = listener_side(cpu_ns) - listener_ns_before;
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    std::printf("callers                            %d\n", callers);
    std::printf("first paint received whole         %d of %d\n", painted_right, callers);
    if (!paint_times.empty())
        std::printf("connect to end of first paint      median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(paint_times, 0.5), percentile(paint_times, 0.99), percentile(paint_times, 1.0));
    if (limit) {
        std::printf("the limit, a minimal epoll server  median %.2f ms, p99 %.2f ms, worst %.2f ms (on %s)\n",
                    least.median, least.p99, least.worst, limit_cpus.empty() ? "any CPU" : limit_cpus.c_str());
        if (!paint_times.empty())
            std::printf("to the limit                       median %.2f x, p99 %.2f x\n",
                        percentile(paint_times, 0.5) / least.median, percentile(paint_times, 0.99) / least.p99);
    }
    double session_ms = sessions.empty() ? 0.0 : sessions_ns / 1e6 / sessions.size();
    std::printf("CPU per connection, up to idle     %.3f ms: listener %.3f ms (of it the prepared process %.3f ms),\n"
                "                                   session %.3f ms (of %zu seen)\n",
                listener_idle_ns / 1e6 / callers + session_ms, listener_idle_ns / 1e6 / callers,
                prepared_idle_ns / 1e6 / callers, session_ms, sessions.size());
    std::printf("CPU per connection, to the end     %.3f ms: listener %.3f ms (it reaps and logs too), session as above\n",
                listener_ns / 1e6 / callers + session_ms, listener_ns / 1e6 / callers);
    long switches_to_idle = 0;
    for (const auto& [pid, count] : switches)
        switches_to_idle += count;
    std::printf("page faults per connection         listener %.1f, session to its idle %.1f\n",
                static_cast<double>(listener_faults) / callers,
                sessions.empty() ? 0.0 : static_cast<double>(sessions_faults) / sessions.size());
    std::printf("context switches per session       %.1f to its idle\n",
                sessions.empty() ? 0.0 : static_cast<double>(switches_to_idle) / sessions.size());
    std::printf("CPU per connection, whole calls    %.3f ms (the listener and every process of it, in %s)\n",
                static_cast<double>(cpu_after - cpu_before) / 1e6 / callers, whole.unit().c_str());
    std::printf("sessions seen idle                 %zu\n", sessions.size());
    if (!memory.empty())
        std::printf("private memory per idle session    median %.3f MiB, largest %.3f MiB\n",
                    percentile(memory, 0.5), percentile(memory, 1.0));
    std::printf("wake-ups per idle session          %.3f per second\n",
                sessions.empty() ? 0.0 : static_cast<double>(idle_switches) / sessions.size() / idle_seconds);
    std::printf("wake-ups of the idle listener      %.3f per second alone, %.3f with the sessions idle"
                " (with its prepared process)\n",
                idle_listener, listener_with_sessions);
    std::printf("key, end: every byte right         %d of %d\n", right, callers);
    std::printf("calls logged as chosen             %zu of %d\n", chose, callers);
    return painted_right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
