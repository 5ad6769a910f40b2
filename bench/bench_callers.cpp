/*
 * Runs many TCP callers from a single thread against a server on this machine, and reads what that
 * server costs from /proc and control groups. Callers::call opens the sockets and the epoll that
 * take_in and pump then rely on, so it has to come first; take_in gathers the bytes and stamps
 * paint times, and painted() sums them up afterwards. The server is either a command started
 * through Logged, whose standard error is watched for its ready line, or LimitServer's forked
 * epoll loop. CpuGroup::take comes before ns(), which reads the group made there or falls back to
 * clock ticks.
 */
#include "bench_callers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

namespace bench {

// Raising the soft limit as far as the hard one needs no privilege. Without it, socket() would
// start to fail once a large group of callers passed the soft limit.
void raise_file_limit()
{
    struct rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

// Port 0 is useful too: bind then lets the kernel pick a port, which getsockname reads back, as
// LimitServer::start and free_port do.
sockaddr_in loopback(int port)
{
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void Callers::call(const sockaddr_in& address, const std::function<bool()>& done, int seconds,
                   const std::function<void()>& between)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    epoll = ::epoll_create1(0);
    for (size_t i = 0; i < all.size(); ++i) {
        Caller& c = all[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct epoll_event event {};
        event.events = EPOLLIN;
        // The index in `all` travels with the event, so take_in finds the caller without a search;
        // `all` must keep its order while the epoll is in use.
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        // Taken before connect, so that a paint time includes the handshake and, with a `hello`,
        // the wait for the connection.
        c.connected = Clock::now();
        // The socket is non-blocking, so connect usually returns at once with the handshake still
        // under way. Only a caller with something to send has to wait for it to finish.
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && !hello.empty()) {
            // The request goes out once the connection is made.
            struct pollfd made = {c.fd, POLLOUT, 0};
            ::poll(&made, 1, 5000);
        }
        if (!hello.empty())
            ::send(c.fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        // A look without waiting between two connects: callers already served get their paint time
        // now, not after the last connect.
        take_in(0);
    }
    between();
    auto left = std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()).count();
    pump(done, static_cast<int>(std::max<long>(left, 1)), between);
}

// Reads at most one buffer from each ready caller. The epoll is level-triggered, so bytes left
// over are reported again at the next call. A wait that fails gives n = -1 and the loop is
// skipped.
void Callers::take_in(int timeout_ms)
{
    struct epoll_event events[256];
    int n = ::epoll_wait(epoll, events, 256, timeout_ms);
    // One reading of the clock serves the whole batch, so the time spent copying one caller's
    // bytes is not added to the next one's paint time.
    Clock::time_point now = Clock::now();
    for (int k = 0; k < n; ++k) {
        Caller& c = all[events[k].data.u64];
        char buffer[65536];
        ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            c.received.append(buffer, static_cast<size_t>(got));
            // A negative paint_ms means not painted yet, so the time is set once and stays, even
            // if `received` is cleared later for another measurement.
            if (c.paint_ms < 0 && c.received.size() >= wire.size())
                c.paint_ms = std::chrono::duration<double, std::milli>(now - c.connected).count();
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A closed socket stays readable for good, so it has to leave the epoll, or each later
            // wait would return at once for it. The descriptor itself stays open.
            c.closed = true;
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        }
    }
}

// Waits in slices of 100 ms at most, so `done` and the bound are looked at again even when nothing
// arrives. `between` runs after each slice, and not at all if `done` holds from the start.
void Callers::pump(const std::function<bool()>& done, int seconds, const std::function<void()>& between)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < until) {
        take_in(100);
        between();
    }
}

bool Callers::all_painted() const
{
    // A caller that was closed before its paint counts too, since it can never be painted and
    // would hold up pump until the bound.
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
        // Compares every byte, so a caller that got more than `wire` has a paint time but is not
        // counted as right.
        p.right += c.received == group.wire;
    }
    return p;
}

// The child's standard error becomes the write end of the pipe. The parent closes its own copy of
// that end, as the pipe would otherwise never report its end. A command that cannot be executed
// ends the child with 127, after start has already returned true.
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
    // Stops at the end of the pipe or when it is empty for now; the latter relies on the
    // O_NONBLOCK set in start, without which read would block here.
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
    // The name stands in parentheses and may itself hold spaces or ')', so the last ')' is the one
    // that ends it. From "12 (a b) c) S 1" the fields are "S", "1": index 0 is the state and index
    // 1 the parent's pid.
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
        // Entries that are not processes, such as "self" or "meminfo", come out of atoi as 0 and
        // are passed over.
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::vector<std::string> fields = stat_fields(pid);
        // The size check also passes over a process whose stat gave no fields, as can happen when
        // it ends during the scan.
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
    // Both labels are 14 characters long, so one offset serves for either; atol skips the blanks
    // before the number. 1024 kB clean and 512 kB dirty make 1.5 MiB.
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
    // Counted from the state at 0, indexes 11 and 12 are user and system time, 13 and 14 the same
    // for children already waited for. With too few fields both sums stay 0.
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

namespace {

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // The kernel can refuse a write to a control file, and a buffered stream would learn of it
    // only when destroyed. Flushing first brings the refusal into the result.
    out.flush();
    return static_cast<bool>(out);
}

// A control group directory under `base` for `pid`, or "" when none.
std::string make_group(const std::string& base, pid_t pid)
{
    struct stat info;
    if (::stat(base.c_str(), &info) != 0)
        return "";
    // Both pids are in the name, so benchmarks running side by side, or several groups in one
    // benchmark, do not collide.
    std::string dir = base + "/lightbar-bench-" + std::to_string(::getpid()) + "-" + std::to_string(pid);
    if (::mkdir(dir.c_str(), 0755) != 0)
        return "";
    if (!write_text(dir + "/cgroup.procs", std::to_string(pid))) {
        ::rmdir(dir.c_str());
        return "";
    }
    return dir;
}

}  // namespace

// Tries the v1 cpuacct hierarchy, then a v2 hierarchy at the usual mount point, then v2 mounted
// beside v1. `v2_` records which kind was made, as ns() reads a different file for each. `pid_` is
// kept even when all three fail, for the fallback to ticks.
bool CpuGroup::take(pid_t pid)
{
    pid_ = pid;
    dir_ = make_group("/sys/fs/cgroup/cpuacct", pid);
    if (dir_.empty() && ::access("/sys/fs/cgroup/cgroup.controllers", R_OK) == 0) {
        dir_ = make_group("/sys/fs/cgroup", pid);
        v2_ = !dir_.empty();
    }
    if (dir_.empty() && ::access("/sys/fs/cgroup/unified/cgroup.controllers", R_OK) == 0) {
        dir_ = make_group("/sys/fs/cgroup/unified", pid);
        v2_ = !dir_.empty();
    }
    return !dir_.empty();
}

void CpuGroup::add(pid_t pid) const
{
    if (!dir_.empty())
        write_text(dir_ + "/cgroup.procs", std::to_string(pid));
}

CpuGroup::~CpuGroup()
{
    if (dir_.empty())
        return;
    // What is left in it goes back to the group above, so that it can go.
    std::istringstream left(read_file(dir_ + "/cgroup.procs"));
    // For "/sys/fs/cgroup/cpuacct/G" this is "/sys/fs/cgroup/cpuacct/cgroup.procs". The kernel
    // takes one pid per write, hence a write for each line, and rmdir refuses a group that still
    // has processes in it.
    std::string above = dir_.substr(0, dir_.rfind('/')) + "/cgroup.procs";
    for (std::string pid; std::getline(left, pid);)
        write_text(above, pid);
    ::rmdir(dir_.c_str());
}

long long CpuGroup::ns() const
{
    if (dir_.empty()) {
        // At 100 ticks a second a tick is 10,000,000 ns, so 7 ticks give 70,000,000.
        double tick_ns = 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        return static_cast<long long>(cpu_ticks(pid_).with_children * tick_ns);
    }
    if (!v2_)
        return std::atoll(read_file(dir_ + "/cpuacct.usage").c_str());
    // The file is made of pairs of a name and a number; usage_usec is in microseconds, hence the
    // factor of 1000.
    std::istringstream in(read_file(dir_ + "/cpu.stat"));
    for (std::string key; in >> key;) {
        long long value = 0;
        in >> value;
        if (key == "usage_usec")
            return value * 1000;
    }
    return 0;
}

std::string CpuGroup::unit() const
{
    if (!dir_.empty())
        return "ns";
    return std::to_string(1000 / ::sysconf(_SC_CLK_TCK)) + " ms ticks";
}

namespace {

// "0,1" or "2-14" (as taskset takes them) as a set of CPUs.
cpu_set_t cpus_of(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        // "0,2-4" gives the parts "0" and "2-4". The first has no dash and stands for itself; in
        // the second atoi stops at the dash, so `from` is 2 and `to` is 4, and the set is 0, 2, 3
        // and 4.
        size_t dash = part.find('-');
        int from = std::atoi(part.c_str());
        int to = dash == std::string::npos ? from : std::atoi(part.c_str() + dash + 1);
        for (int cpu = from; cpu <= to; ++cpu)
            CPU_SET(cpu, &set);
    }
    return set;
}

// The limit server's loop: never returns.
[[noreturn]] void serve_limit(int listening, const std::string& first, const std::string& after)
{
    struct Connection {
        // `out` holds all that was ever queued for the caller and `at` how much of it has been
        // sent; `answered` is set once `after` has been queued.
        std::string out;
        size_t at = 0;
        bool answered = false;
    };
    std::unordered_map<int, Connection> connections;
    int epoll = ::epoll_create1(0);
    struct epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = listening;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listening, &event);
    // Sends what is left; true when the connection is done with.
    auto flush = [&](int fd, Connection& c) {
        while (c.at < c.out.size()) {
            ssize_t n = ::send(fd, c.out.data() + c.at, c.out.size() - c.at, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full socket buffer (EAGAIN) is no failure: the rest waits for EPOLLOUT. Other
            // errors end the connection.
            if (n <= 0)
                return n < 0 && errno != EAGAIN;
            c.at += static_cast<size_t>(n);
        }
        // With all sent, the connection is done only if `after` was part of it; otherwise it stays
        // open for the caller's first bytes.
        return c.answered;
    };
    auto watch = [&](int fd, const Connection& c, int how) {
        struct epoll_event e {};
        // EPOLLOUT is asked for only while bytes are left. An idle socket is nearly always
        // writable, and would wake the loop again and again.
        e.events = EPOLLIN | (c.at < c.out.size() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        e.data.fd = fd;
        ::epoll_ctl(epoll, how, fd, &e);
    };
    auto drop = [&](int fd) {
        ::close(fd);
        // The kernel gives the number of a closed descriptor to a later connection, which must not
        // find the old offset and `answered` under it. References to the entry are dead after
        // this.
        connections.erase(fd);
    };
    struct epoll_event events[256];
    for (;;) {
        int n = ::epoll_wait(epoll, events, 256, -1);
        for (int k = 0; k < n; ++k) {
            int fd = events[k].data.fd;
            if (fd == listening) {
                // The listening socket is non-blocking, so one wake-up takes in all waiting
                // callers until accept4 fails.
                for (int taken; (taken = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    int one = 1;
                    ::setsockopt(taken, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    Connection& c = connections[taken];
                    c.out = first;
                    if (flush(taken, c))
                        drop(taken);
                    else
                        watch(taken, c, EPOLL_CTL_ADD);
                }
                continue;
            }
            Connection& c = connections[fd];
            // Hang-ups and errors are reported without being asked for; the recv below turns them
            // into an end or an error, and so into a drop.
            if (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                char buffer[4096];
                ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    drop(fd);
                    continue;
                }
                // What a caller sends after its first bytes is read and thrown away, so `after`
                // goes out once.
                if (got > 0 && !c.answered) {
                    c.out += after;
                    c.answered = true;
                }
            }
            if (flush(fd, c))
                drop(fd);
            else
                watch(fd, c, EPOLL_CTL_MOD);
        }
    }
}

}  // namespace

// The socket is bound and listening before the fork, so callers can connect as soon as this
// returns: the backlog holds them until the child reaches its loop. The CPU set is applied in the
// child alone, leaving the benchmark's own process where it was.
bool LimitServer::start(const std::string& first, const std::string& after, const std::string& cpus)
{
    int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 4096) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listening >= 0)
            ::close(listening);
        return false;
    }
    port = ntohs(address.sin_port);
    pid = ::fork();
    if (pid == 0) {
        if (!cpus.empty()) {
            cpu_set_t set = cpus_of(cpus);
            ::sched_setaffinity(0, sizeof set, &set);
        }
        serve_limit(listening, first, after);
    }
    ::close(listening);
    return pid > 0;
}

void LimitServer::stop()
{
    // Guards against kill(-1), which would signal every process it may. Resetting pid makes a
    // second stop do nothing, and waitpid keeps the killed child from staying behind as a zombie.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Takes the nearest value without interpolating; needs at least one value and `p` from 0 to 1.
// With 10 values, 0.99 gives 0.99 * 9 + 0.5 = 9.41, so index 9, the largest.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Steps past each match, so matches do not overlap: "aa" is found once in "aaa". `what` must
    // not be empty, or the search would never advance.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// The socket is closed before returning so that the listener can bind the port itself; nothing
// reserves it in between.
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
        // Taken after the replacement, which may move the string's storage. The pointers lead into
        // `command`, this function's own copy, which outlives the call to start.
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    if (!log.start(args.data()))
        return false;
    // systemd-socket-activate's "Listening on", `lightbar serve`'s "listening on".
    log.wait_for([&] { return log.text.find("istening on") != std::string::npos; }, 5);
    return true;
}

}  // namespace bench
