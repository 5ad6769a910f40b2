#include "bench_callers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void raise_file_limit()
{
    struct rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

sockaddr_in loopback(int port)
{
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void Callers::connect_all(const sockaddr_in& address)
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

void Callers::pump(const std::function<bool()>& done, int seconds, const std::function<void()>& between)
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

bool Callers::all_painted() const
{
    return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.paint_ms >= 0 || c.closed; });
}

bool Callers::all_closed() const
{
    return std::all_of(all.begin(), all.end(), [](const Caller& c) { return c.closed; });
}

void Callers::send_all(const std::string& bytes)
{
    for (Caller& c : all)
        if (!c.closed)
            ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Painted painted(const Callers& group)
{
    Painted p;
    for (const Caller& c : group.all) {
        if (c.paint_ms >= 0)
            p.times.push_back(c.paint_ms);
        p.right += c.received == group.wire;
    }
    return p;
}

bool Logged::start(char* const* argv)
{
    int log[2];
    if (::pipe(log) != 0)
        return false;
    pid = ::fork();
    if (pid == 0) {
        ::dup2(log[1], 2);
        ::close(log[0]);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    ::close(log[1]);
    fd = log[0];
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

void Logged::drain()
{
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
}

void Logged::wait_for(const std::function<bool()>& done, int seconds)
{
    for (auto until = Clock::now() + std::chrono::seconds(seconds); !done() && Clock::now() < until;) {
        struct pollfd watched = {fd, POLLIN, 0};
        ::poll(&watched, 1, 100);
        drain();
    }
}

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

long minor_faults(pid_t pid)
{
    std::vector<std::string> f = stat_fields(pid);
    return f.size() > 7 ? std::atol(f[7].c_str()) : 0;
}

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

int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool start_listener(Logged& log, std::vector<std::string> command, int port)
{
    std::vector<char*> args;
    for (std::string& arg : command) {
        size_t at = arg.find("PORT");
        if (at != std::string::npos)
            arg.replace(at, 4, std::to_string(port));
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    if (!log.start(args.data()))
        return false;
    log.wait_for([&] { return log.text.find("Listening on") != std::string::npos; }, 5);
    return true;
}

}  // namespace bench
