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
//   serve_bench [--after FILE] WIRE CALLERS IDLE_SECONDS LISTENER...
//   serve_bench [--after FILE] WIRE CALLERS IDLE_SECONDS --connect IPV4:PORT
//
// WIRE holds the bytes every caller must receive first; FILE, those that
// follow the key to the end (none without --after).  LISTENER is the
// command that listens on 127.0.0.1:0 and says "listening on ADDR:PORT" on
// standard error, then one line per call ending "chosen ..." for the key.
// With --connect the callers call a listener already there (a balancer in
// front of several): only the callers' figures are printed.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Caller {
    int fd = -1;
    Clock::time_point connected;
    double paint_ms = -1;
    std::string received;
    bool closed = false;
};

// The fields of /proc/PID/stat after the command's name.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream in(stat.substr(close + 2));
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = ::readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() > 1 && std::atoi(fields[1].c_str()) == parent)
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

long wakeups(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::atol(line.c_str() + line.find(':') + 1);
    return total;
}

double private_mib(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    long kib = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kib += std::atol(line.c_str() + 14);
    return kib / 1024.0;
}

// CPU time in clock ticks: the process's own (user + system), and with it
// that of its reaped children.
struct Ticks {
    long own = 0;
    long with_children = 0;
};
Ticks cpu_ticks(pid_t pid)
{
    std::vector<std::string> f = stat_fields(pid);
    Ticks t;
    if (f.size() < 15)
        return t;
    t.own = std::atol(f[11].c_str()) + std::atol(f[12].c_str());
    t.with_children = t.own + std::atol(f[13].c_str()) + std::atol(f[14].c_str());
    return t;
}

// CPU time on the scheduler's clock, in nanoseconds.
long long cpu_ns(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/schedstat"));
    long long ns = 0;
    in >> ns;
    return ns;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Connects `all` at once to `address`, then pumps until `done` or the bound.
struct Callers {
    std::vector<Caller> all;
    int epoll = -1;
    std::string wire;

    void connect_all(const sockaddr_in& address)
    {
        epoll = ::epoll_create1(0);
        for (size_t i = 0; i < all.size(); ++i) {
            Caller& c = all[i];
            c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            int one = 1;
            ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c.connected = Clock::now();
            ::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            struct epoll_event event {};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        }
    }
    void pump(const std::function<bool()>& done, int seconds, const std::function<void()>& between = [] {})
    {
        auto until = Clock::now() + std::chrono::seconds(seconds);
        struct epoll_event events[256];
        while (!done() && Clock::now() < until) {
            int n = ::epoll_wait(epoll, events, 256, 100);
            Clock::time_point now = Clock::now();
            for (int k = 0; k < n; ++k) {
                Caller& c = all[events[k].data.u64];
                char buffer[65536];
                ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c.received.append(buffer, static_cast<size_t>(got));
                    if (c.paint_ms < 0 && c.received.size() >= wire.size())
                        c.paint_ms = std::chrono::duration<double, std::milli>(now - c.connected).count();
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.closed = true;
                    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
            between();
        }
    }
    bool all_painted() const
    {
        return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.paint_ms >= 0 || c.closed; });
    }
    bool all_closed() const
    {
        return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.closed; });
    }
};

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
    Callers group;
    group.wire = wire;
    group.all.resize(static_cast<size_t>(callers));
    group.connect_all(address);
    group.pump([&] { return group.all_painted(); }, 60);
    std::vector<double> paint_times;
    int painted_right = 0;
    for (const Caller& c : group.all) {
        if (c.paint_ms >= 0)
            paint_times.push_back(c.paint_ms);
        painted_right += c.received == wire;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    for (Caller& c : group.all)
        if (!c.closed)
            ::send(c.fd, "a", 1, MSG_NOSIGNAL);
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

}  // namespace

int main(int argc, char** argv)
{
    std::string after;
    if (argc > 2 && std::string(argv[1]) == "--after") {
        after = read_file(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: serve_bench [--after FILE] WIRE CALLERS IDLE_SECONDS LISTENER...\n");
        return 2;
    }
    std::string wire = read_file(argv[1]);
    int callers = std::atoi(argv[2]);
    int idle_seconds = std::atoi(argv[3]);
    struct rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    if (std::string(argv[4]) == "--connect" && argc > 5)
        return call_only(wire, after, callers, idle_seconds, argv[5]);
    int log[2];
    if (::pipe(log) != 0)
        return 1;
    pid_t listener = ::fork();
    if (listener == 0) {
        ::dup2(log[1], 2);
        ::close(log[0]);
        ::execvp(argv[4], argv + 4);
        ::_exit(127);
    }
    ::close(log[1]);
    ::fcntl(log[0], F_SETFL, O_NONBLOCK);
    std::string log_text;
    auto drain_log = [&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(log[0], buffer, sizeof buffer)) > 0)
            log_text.append(buffer, static_cast<size_t>(n));
    };
    for (auto until = Clock::now() + std::chrono::seconds(5);
         log_text.find('\n') == std::string::npos && Clock::now() < until;) {
        struct pollfd watched = {log[0], POLLIN, 0};
        ::poll(&watched, 1, 100);
        drain_log();
    }
    size_t colon = log_text.find('\n') == std::string::npos ? std::string::npos
                                                             : log_text.rfind(':', log_text.find('\n'));
    if (colon == std::string::npos || log_text.find("listening on") == std::string::npos) {
        std::fprintf(stderr, "serve_bench: the listener did not start: %s\n", log_text.c_str());
        ::kill(listener, SIGKILL);
        return 1;
    }
    int port = std::atoi(log_text.c_str() + colon + 1);

    // The idle listener, before any caller.
    long listener_before = wakeups(listener);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double idle_listener = static_cast<double>(wakeups(listener) - listener_before) / idle_seconds;

    // All callers at once.
    Ticks cpu_before = cpu_ticks(listener);
    long long listener_ns_before = cpu_ns(listener);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Callers group;
    group.wire = wire;
    group.all.resize(static_cast<size_t>(callers));
    std::vector<Caller>& all = group.all;
    group.connect_all(address);
    group.pump([&] { return group.all_painted(); }, 60, drain_log);
    std::vector<double> paint_times;
    int painted_right = 0;
    for (const Caller& c : all) {
        if (c.paint_ms >= 0)
            paint_times.push_back(c.paint_ms);
        painted_right += c.received == wire;
    }

    // Idle sessions, and the listener with them.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<pid_t> sessions = children_of(listener);
    std::vector<double> memory;
    std::map<pid_t, long> switches;
    long long sessions_ns = 0;
    for (pid_t pid : sessions) {
        memory.push_back(private_mib(pid));
        sessions_ns += cpu_ns(pid);
        switches[pid] = wakeups(pid);
    }
    long listener_busy_before = wakeups(listener);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    long idle_switches = 0;
    for (pid_t pid : sessions)
        idle_switches += wakeups(pid) - switches[pid];
    double listener_with_sessions = static_cast<double>(wakeups(listener) - listener_busy_before) / idle_seconds;

    // One key from everyone: every call ends chosen, and is logged.
    for (Caller& c : all)
        if (!c.closed)
            ::send(c.fd, "a", 1, MSG_NOSIGNAL);
    group.pump([&] { return group.all_closed(); }, 60, drain_log);
    int right = 0;
    for (const Caller& c : all)
        right += c.closed && c.received == wire + after;
    for (auto until = Clock::now() + std::chrono::seconds(10);
         count(log_text, ": chosen \"a\"") < all.size() && Clock::now() < until;) {
        struct pollfd watched = {log[0], POLLIN, 0};
        ::poll(&watched, 1, 100);
        drain_log();
    }
    size_t chose = count(log_text, ": chosen \"a\"");
    Ticks cpu_after = cpu_ticks(listener);
    long long listener_ns = cpu_ns(listener) - listener_ns_before;
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("callers                            %d\n", callers);
    std::printf("first paint received whole         %d of %d\n", painted_right, callers);
    if (!paint_times.empty())
        std::printf("connect to end of first paint      median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(paint_times, 0.5), percentile(paint_times, 0.99), percentile(paint_times, 1.0));
    std::printf("CPU per connection                 %.3f ms: listener %.3f ms (accept, fork, close, reap, log),\n"
                "                                   session to its idle %.3f ms (of %zu seen)\n",
                listener_ns / 1e6 / callers + (sessions.empty() ? 0.0 : sessions_ns / 1e6 / sessions.size()),
                listener_ns / 1e6 / callers, sessions.empty() ? 0.0 : sessions_ns / 1e6 / sessions.size(),
                sessions.size());
    std::printf("CPU per connection, whole calls    %.3f ms (listener and reaped sessions, in %.0f ms ticks)\n",
                (cpu_after.with_children - cpu_before.with_children) * tick_ms / callers, tick_ms);
    std::printf("sessions seen idle                 %zu\n", sessions.size());
    if (!memory.empty())
        std::printf("private memory per idle session    median %.3f MiB, largest %.3f MiB\n",
                    percentile(memory, 0.5), percentile(memory, 1.0));
    std::printf("wake-ups per idle session          %.3f per second\n",
                sessions.empty() ? 0.0 : static_cast<double>(idle_switches) / sessions.size() / idle_seconds);
    std::printf("wake-ups of the idle listener      %.3f per second alone, %.3f with the sessions idle\n",
                idle_listener, listener_with_sessions);
    std::printf("key, end: every byte right         %d of %d\n", right, callers);
    std::printf("calls logged as chosen             %zu of %d\n", chose, callers);
    return painted_right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
