// Many telnet callers at once through systemd-socket-activate on a loopback
// port: each connects, waits for its whole first paint, idles, then sends
// Down and Enter.  Prints the time from connecting to the end of the first
// paint (median, 99th percentile, worst), whether every caller was served
// with every byte right and every session ended choosing, the private
// memory of each session, and the CPU time and wake-ups of all sessions
// while they idle.  Not a test: the figures are for the README.
//
//   remote_bench EXPECTED_PAINT EXPECTED_REST CALLERS IDLE_SECONDS LISTENER...
//
// EXPECTED_PAINT holds the bytes of the first paint, EXPECTED_REST those
// of Down and Enter (both from a scripted run of the configuration).
// LISTENER is the command that listens (systemd-socket-activate and the
// session's command); "PORT" in its arguments becomes the loopback port.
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

// The telnet opening, then the caller's screen cleared and the cursor hidden.
const std::string OPENING = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\x1b[0m\x1b[2J\x1b[H\x1b[?25l";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Caller {
    int fd = -1;
    Clock::time_point connected;
    double paint_ms = -1;
    std::string received;
    bool closed = false;
};

// The children of `parent`: the sessions.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = ::readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state;
        pid_t ppid;
        fields >> state >> ppid;
        if (ppid == parent)
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

long status_field(pid_t pid, const std::string& name)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

long private_kib(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    long kib = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kib += std::atol(line.c_str() + 14);
    return kib;
}

// User and system CPU time of `pid`, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: remote_bench PAINT REST CALLERS IDLE_SECONDS LISTENER...\n");
        return 2;
    }
    std::string paint = OPENING + read_file(argv[1]);
    std::string rest = read_file(argv[2]);
    int callers = std::atoi(argv[3]);
    int idle_seconds = std::atoi(argv[4]);
    struct rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // The listener, its log on a pipe.
    int port = free_port();
    int log[2];
    if (::pipe(log) != 0)
        return 1;
    pid_t listener = ::fork();
    if (listener == 0) {
        ::dup2(log[1], 2);
        ::close(log[0]);
        std::vector<std::string> command(argv + 5, argv + argc);
        std::vector<char*> args;
        for (std::string& arg : command) {
            size_t at = arg.find("PORT");
            if (at != std::string::npos)
                arg.replace(at, 4, std::to_string(port));
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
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
         log_text.find("Listening on") == std::string::npos && Clock::now() < until;) {
        struct pollfd watched = {log[0], POLLIN, 0};
        ::poll(&watched, 1, 100);
        drain_log();
    }

    // All callers at once.
    int epoll = ::epoll_create1(0);
    std::vector<Caller> all(static_cast<size_t>(callers));
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < all.size(); ++i) {
        Caller& c = all[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c.connected = Clock::now();
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        struct epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }
    auto pump = [&](const std::function<bool()>& done, int seconds) {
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
                    if (c.paint_ms < 0 && c.received.size() >= paint.size())
                        c.paint_ms = std::chrono::duration<double, std::milli>(now - c.connected).count();
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.closed = true;
                    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                }
            }
            drain_log();
        }
    };
    auto all_painted = [&] {
        return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.paint_ms >= 0 || c.closed; });
    };
    pump(all_painted, 60);

    std::vector<double> paint_times;
    int painted_right = 0;
    for (const Caller& c : all) {
        if (c.paint_ms >= 0)
            paint_times.push_back(c.paint_ms);
        if (c.received == paint)
            ++painted_right;
    }

    // Idle: memory, CPU and wake-ups of the sessions.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the pacing window after the paint
    std::vector<pid_t> sessions = children_of(listener);
    std::vector<double> memory;
    std::map<pid_t, long> ticks, switches;
    for (pid_t pid : sessions) {
        memory.push_back(private_kib(pid) / 1024.0);
        ticks[pid] = cpu_ticks(pid);
        switches[pid] = status_field(pid, "voluntary_ctxt_switches") + status_field(pid, "nonvoluntary_ctxt_switches");
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    long idle_ticks = 0, idle_switches = 0;
    for (pid_t pid : sessions) {
        idle_ticks += cpu_ticks(pid) - ticks[pid];
        idle_switches += status_field(pid, "voluntary_ctxt_switches") +
                         status_field(pid, "nonvoluntary_ctxt_switches") - switches[pid];
    }

    // Down and Enter from everyone.
    for (Caller& c : all)
        if (!c.closed)
            ::send(c.fd, "\x1b[B\r\0", 5, MSG_NOSIGNAL);
    pump([&] { return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.closed; }); }, 60);
    int right = 0;
    for (const Caller& c : all)
        right += c.closed && c.received == paint + rest;
    for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
        size_t ended = 0;
        for (size_t at = 0; (at = log_text.find("died with code", at)) != std::string::npos; ++at)
            ++ended;
        if (ended >= all.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drain_log();
    }
    size_t chose = 0;
    for (size_t at = 0; (at = log_text.find("died with code 0\n", at)) != std::string::npos; ++at)
        ++chose;
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("callers                         %d\n", callers);
    std::printf("first paint received whole      %d of %d\n", painted_right, callers);
    if (!paint_times.empty())
        std::printf("connect to end of first paint   median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(paint_times, 0.5), percentile(paint_times, 0.99), percentile(paint_times, 1.0));
    std::printf("sessions seen idle              %zu\n", sessions.size());
    if (!memory.empty())
        std::printf("private memory per session      median %.2f MiB, largest %.2f MiB\n", percentile(memory, 0.5),
                    percentile(memory, 1.0));
    std::printf("CPU of all sessions, %d s idle  %.3f s (%.2f%% of one core)\n", idle_seconds, idle_ticks / tick,
                100.0 * idle_ticks / tick / idle_seconds);
    std::printf("wake-ups per idle session       %.3f per second\n",
                sessions.empty() ? 0.0 : static_cast<double>(idle_switches) / sessions.size() / idle_seconds);
    std::printf("Down, Enter: every byte right   %d of %d\n", right, callers);
    std::printf("sessions ended choosing (0)     %zu of %d\n", chose, callers);
    return painted_right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
