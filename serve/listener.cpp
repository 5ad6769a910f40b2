#include "serve/listener.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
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
#include "serve/proxy_read.h"
#include "session/signals.h"

namespace lightbar::serve {

const char* ending_name(Ending ending)
{
    switch (ending) {
    case Ending::chosen: return "chosen";
    case Ending::cancelled: return "cancelled";
    case Ending::hung_up: return "hung up";
    case Ending::write_timeout: return "write timeout";
    case Ending::idle: return "idle";
    case Ending::protocol_error: return "protocol error";
    case Ending::signal: return "signal";
    case Ending::busy: return "busy";
    case Ending::refused: return "refused";
    case Ending::failed: return "failed";
    }
    return "failed";
}

std::string call_line(const Caller& caller, Ending ending, const std::string& detail, double seconds)
{
    std::string line = caller.address + " port " + std::to_string(caller.port) + " node " +
                       (caller.node > 0 ? std::to_string(caller.node) : std::string("-")) + ": " +
                       ending_name(ending);
    if (ending == Ending::chosen)
        line += " \"" + screenmodel::terminal_safe(detail) + "\"";
    else if (!detail.empty())
        line += " (" + screenmodel::terminal_safe(detail) + ")";
    char duration[32];
    std::snprintf(duration, sizeof duration, ", %.3f s", seconds);
    return line + duration;
}

namespace {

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
uint64_t tagged(Tag tag, int fd)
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

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Sockets -------------------------------------------------------------

bool is_listening_socket(int fd)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

// The sockets systemd passed this process (LISTEN_PID, LISTEN_FDS, from
// descriptor 3 on); the variables are then removed so sessions never see them.
bool passed_sockets(std::vector<int>& fds, std::string& error)
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    bool ours = pid && count && std::strtol(pid, nullptr, 10) == ::getpid();
    long n = ours ? std::strtol(count, nullptr, 10) : 0;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    for (int fd = 3; fd < 3 + n; ++fd) {
        if (!is_listening_socket(fd)) {
            error = "descriptor " + std::to_string(fd) + " that systemd passed is no listening socket";
            return false;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
    }
    return true;
}

int bind_address(const std::string& text, std::string& error)
{
    ListenAddress address;
    error = parse_listen_address(text, address);
    if (!error.empty())
        return -1;
    int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = text + ": " + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0 ||
        ::listen(fd, 4096) != 0) {
        error = text + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string local_address_text(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "?";
    std::string host = address_text(address16(reinterpret_cast<sockaddr*>(&address)));
    uint16_t port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

uint16_t peer_port(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// --- Privileges ----------------------------------------------------------

// A user's ids and groups, as a short-lived child looks them up: the
// lookup may load name-service modules, and each mapping they add to the
// listener would be copied again by every fork for a caller.
struct UserIds {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int groups = 0;
    gid_t group[256] = {};
};

bool look_up_user(const std::string& user, UserIds& ids)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        UserIds found;
        if (struct passwd* entry = ::getpwnam(user.c_str())) {
            found.found = true;
            found.uid = entry->pw_uid;
            found.gid = entry->pw_gid;
            found.groups = 256;
            if (::getgrouplist(user.c_str(), found.gid, found.group, &found.groups) < 0)
                found.groups = 256;  // the first 256
        }
        ssize_t ignored = ::write(out[1], &found, sizeof found);
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    size_t got = 0;
    ssize_t n = 0;
    auto* bytes = reinterpret_cast<char*>(&ids);
    while (pid > 0 && got < sizeof ids && ((n = ::read(out[0], bytes + got, sizeof ids - got)) > 0 || (n < 0 && errno == EINTR)))
        got += n > 0 ? static_cast<size_t>(n) : 0;
    ::close(out[0]);
    while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && got == sizeof ids;
}

// Becomes `user` with its groups, or stays (not as root).  "" or why not.
std::string drop_privileges(const std::string& user)
{
    if (user.empty())
        return ::geteuid() == 0 ? "refusing to serve callers as root: name a user to become (--user)" : "";
    std::string named = "user \"" + screenmodel::terminal_safe(user) + "\"";
    UserIds ids;
    if (!look_up_user(user, ids))
        return "cannot look up " + named;
    if (!ids.found)
        return "there is no " + named;
    if (ids.uid == 0)
        return "refusing to serve callers as root (" + named + ")";
    if (::geteuid() == 0) {
        if (::setgroups(static_cast<size_t>(ids.groups), ids.group) != 0 || ::setgid(ids.gid) != 0 ||
            ::setuid(ids.uid) != 0)
            return "cannot become " + named + ": " + std::strerror(errno);
    } else if (::getuid() != ids.uid) {
        return "cannot become " + named + " without being root";
    }
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::getuid() == 0 || ::geteuid() == 0)
        return "could regain root after becoming " + named;
    return "";
}

// --- The listener ----------------------------------------------------------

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

Listener::~Listener()
{
    for (int fd : listening_)
        ::close(fd);
    for (auto& [fd, pending] : pending_)
        ::close(fd);
    for (int fd : {epoll_, signals_, records_[0], records_[1], check_pipe_})
        if (fd >= 0)
            ::close(fd);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::string Listener::start()
{
    if (options_.max_callers == 0 || options_.max_per_address == 0)
        return "at least one caller at once, and one from each address, must be allowed";
    if (!(options_.proxy_timeout > 0))
        return "the time to read a PROXY header in must be more than 0 seconds";
    for (const std::string& text : options_.proxy_from) {
        Network network;
        std::string error = parse_network(text, network);
        if (!error.empty())
            return "proxy from " + screenmodel::terminal_safe(error);
        balancers_.push_back(network);
    }
    std::string error;
    if (!passed_sockets(listening_, error))
        return error;
    for (const std::string& text : options_.listen) {
        int fd = bind_address(text, error);
        if (fd < 0)
            return "cannot listen on " + screenmodel::terminal_safe(error);
        listening_.push_back(fd);
    }
    if (listening_.empty())
        return "no address to listen on, and no sockets passed by systemd (LISTEN_FDS)";
    error = drop_privileges(options_.user);
    if (!error.empty())
        return error;

    if (!callbacks_.prepare(config_, error))
        return screenmodel::terminal_safe(error);
    error = check_now(config_);
    if (!error.empty())
        return error;

    // Every signal the listener acts on arrives through the loop.
    sigemptyset(&blocked_);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&blocked_, s);
    ::sigprocmask(SIG_BLOCK, &blocked_, &old_mask_);
    session::signals::ignore_broken_pipe();
    signals_ = ::signalfd(-1, &blocked_, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0 || ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, records_) != 0)
        return std::string("cannot set up the event loop: ") + std::strerror(errno);
    ::fcntl(records_[0], F_SETFL, O_NONBLOCK);
    watch(signals_, EPOLLIN, tagged(Tag::signals, signals_));
    watch(records_[0], EPOLLIN, tagged(Tag::records, records_[0]));
    for (int fd : listening_) {
        watch(fd, EPOLLIN, tagged(Tag::listening, fd));
        log("listening on " + local_address_text(fd));
    }
    return "";
}

void Listener::watch(int fd, uint32_t events, uint64_t data)
{
    struct epoll_event event {};
    event.events = events;
    event.data.u64 = data;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void Listener::run()
{
    struct epoll_event events[64];
    for (;;) {
        if (terms_ > 0 && sessions_.empty() && check_pid_ < 0 && pending_.empty())
            return;
        int n = ::epoll_wait(epoll_, events, 64, next_timeout());
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            uint64_t data = events[i].data.u64;
            int fd = static_cast<int>(data & 0xffffffff);
            switch (static_cast<Tag>(data >> 32)) {
            case Tag::listening:
                accept_all(fd);
                break;
            case Tag::signals:
                on_signals();
                break;
            case Tag::records:
                drain_records();
                break;
            case Tag::pending: {
                auto found = pending_.find(fd);
                if (found != pending_.end())
                    read_header(found->second, events[i].events);
                break;
            }
            }
        }
        expire_pending();
    }
}

// --- Callers arriving --------------------------------------------------------

void Listener::accept_all(int listening)
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // No descriptor to take the caller with: stop listening
                // until a session ends, rather than being woken for ever.
                for (int l : listening_) {
                    struct epoll_event event {};
                    event.data.u64 = tagged(Tag::listening, l);
                    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, l, &event);
                }
                accept_paused_ = true;
            }
            return;  // EAGAIN: every waiting caller taken
        }
        Clock::time_point start = Clock::now();
        Address16 address = address16(reinterpret_cast<sockaddr*>(&peer));
        uint16_t port = peer_port(peer);
        bool from_balancer = std::any_of(balancers_.begin(), balancers_.end(),
                                         [&](const Network& n) { return n.contains(address); });
        if (!from_balancer) {
            admit(fd, address, port, start, false, true);
            continue;
        }
        if (pending_.size() >= options_.max_callers) {
            refuse_busy(fd, address, port, start, "too many connections waiting for their PROXY header");
            continue;
        }
        pending_[fd] = Pending{Pending::Kind::proxy, fd, address, port, start,
                               start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options_.proxy_timeout))};
        watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, tagged(Tag::pending, fd));
        read_header(pending_[fd], 0);
    }
}

void Listener::admit(int fd, const Address16& address, uint16_t port, Clock::time_point start,
                     bool from_balancer, bool logged)
{
    if (sessions_.size() >= options_.max_callers || free_nodes_.empty()) {
        refuse_busy(fd, address, port, start, "limit of " + std::to_string(options_.max_callers) + " callers");
        return;
    }
    unsigned& from_address = per_address_[address];
    if (from_address >= options_.max_per_address) {
        refuse_busy(fd, address, port, start, "limit of " + std::to_string(options_.max_per_address) + " per address");
        return;
    }
    Caller caller{address_text(address), port, *free_nodes_.begin()};
    pid_t pid = ::fork();
    if (pid == 0)
        run_session(fd, caller, from_balancer);
    if (pid < 0) {
        if (logged)
            log_call(caller.address, port, 0, Ending::failed, std::string("fork: ") + std::strerror(errno), start);
        ::close(fd);
        if (from_address == 0)
            per_address_.erase(address);
        return;
    }
    ::close(fd);
    ++from_address;
    free_nodes_.erase(free_nodes_.begin());
    sessions_[pid] = Session{caller, address, start, logged};
}

void Listener::refuse_busy(int fd, const Address16& address, uint16_t port, Clock::time_point start,
                           const std::string& why)
{
    log_call(address_text(address), port, 0, Ending::busy, why, start);
    ::send(fd, BUSY_LINE, sizeof BUSY_LINE - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    // Closed at once, a connection with unread bytes from the caller is
    // reset, and the line may never be read: it is half-closed instead, and
    // closed when the caller closes or soon after.
    ::shutdown(fd, SHUT_WR);
    size_t busy = std::count_if(pending_.begin(), pending_.end(),
                                [](const auto& p) { return p.second.kind == Pending::Kind::busy; });
    if (busy >= options_.max_callers) {
        ::close(fd);
        return;
    }
    pending_[fd] = Pending{Pending::Kind::busy, fd, address, port, start, Clock::now() + BUSY_LINGER};
    watch(fd, EPOLLIN | EPOLLRDHUP, tagged(Tag::pending, fd));
}

void Listener::read_header(Pending& pending, uint32_t events)
{
    int fd = pending.fd;
    if (pending.kind == Pending::Kind::busy) {
        char discard[4096];
        ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            end_pending(fd);
        return;
    }
    size_t most = proxy_header_max_bytes();
    std::string received(most, '\0');
    ssize_t n = ::recv(fd, received.data(), most, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    received.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ProxyResult header = read_proxy(received);
    std::string why;
    if (n <= 0)
        why = "closed before a PROXY header";
    else if (header.kind == ProxyResult::Kind::error)
        why = header.error;
    else if (header.kind == ProxyResult::Kind::need_more) {
        if (received.size() >= most)
            why = "no PROXY header in its first " + std::to_string(most) + " bytes";
        else if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            why = "closed inside its PROXY header";
        else
            return;
    }
    Address16 address = pending.address;
    uint16_t port = pending.port;
    Clock::time_point start = pending.start;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    pending_.erase(fd);
    if (!why.empty()) {
        log_call(address_text(address), port, 0, Ending::refused, why, start);
        ::close(fd);
        return;
    }
    // Only the header is taken from the connection: the caller's own bytes
    // after it are the session's.
    std::string header_bytes(header.length, '\0');
    if (::recv(fd, header_bytes.data(), header.length, MSG_DONTWAIT) != static_cast<ssize_t>(header.length)) {
        log_call(address_text(address), port, 0, Ending::refused, "the PROXY header could not be read", start);
        ::close(fd);
        return;
    }
    bool local = header.kind == ProxyResult::Kind::local;
    if (!local && !parse_address16(header.source_address, address)) {
        log_call(address_text(address), port, 0, Ending::refused, "the PROXY header names no address", start);
        ::close(fd);
        return;
    }
    if (!local)
        port = header.source_port;
    admit(fd, address, port, start, true, !local);
}

void Listener::end_pending(int fd)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    pending_.erase(fd);
}

void Listener::expire_pending()
{
    Clock::time_point now = Clock::now();
    for (auto at = pending_.begin(); at != pending_.end();) {
        Pending& p = at->second;
        ++at;
        if (p.deadline > now)
            continue;
        if (p.kind == Pending::Kind::proxy)
            log_call(address_text(p.address), p.port, 0, Ending::refused, "no PROXY header in time", p.start);
        end_pending(p.fd);
    }
}

int Listener::next_timeout() const
{
    if (pending_.empty())
        return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [fd, p] : pending_)
        first = std::min(first, p.deadline);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
}

// --- The caller's own process -------------------------------------------------

// Closes every descriptor from 3 up but `keep` and the write end of the
// reports' socket: the listener's own, other callers' connections, and any
// the listener itself was started with.
void Listener::close_inherited(int keep)
{
    int first = std::min(keep, records_[1]), second = std::max(keep, records_[1]);
    if (first < 0)
        first = second;
    if (first > 3)
        ::close_range(3, static_cast<unsigned>(first) - 1, 0);
    if (second > first + 1)
        ::close_range(static_cast<unsigned>(first) + 1, static_cast<unsigned>(second) - 1, 0);
    ::close_range(static_cast<unsigned>(second) + 1, ~0u, 0);
}

void Listener::run_session(int fd, const Caller& caller, bool header_checked)
{
    close_inherited(fd);
    session::signals::default_broken_pipe();
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    SessionEnd end;
    if (::getuid() == 0 || ::geteuid() == 0) {
        end.ending = Ending::failed;
    } else if (!header_checked) {
        // A caller who is no balancer may not name another caller: a
        // connection that starts like a PROXY header is refused.  Only
        // bytes already there count (a balancer sends its header at once);
        // the start of one is waited for, within the header's time, to
        // tell.  A caller who sends nothing first is served at once.
        Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options_.proxy_timeout));
        Resemblance looks = Resemblance::no;
        for (;;) {
            char start[16];
            ssize_t n = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
            looks = n > 0 ? resembles_proxy_header(std::string_view(start, static_cast<size_t>(n)))
                          : Resemblance::no;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (looks != Resemblance::maybe || left <= 0)
                break;
            struct pollfd more = {fd, POLLIN, 0};
            ::poll(&more, 1, static_cast<int>(left));
            if (::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT) == n)
                break;  // closed, or nothing new: no header
        }
        if (looks == Resemblance::yes)
            end.ending = Ending::refused;
        else
            end = callbacks_.session(fd, caller, config_);
    } else {
        end = callbacks_.session(fd, caller, config_);
    }
    EndRecord record{};
    record.pid = ::getpid();
    record.ending = static_cast<uint8_t>(end.ending);
    record.key_length = static_cast<uint8_t>(std::min(end.key.size(), KEY_BYTES));
    std::memcpy(record.key, end.key.data(), record.key_length);
    ::send(records_[1], &record, sizeof record, MSG_NOSIGNAL);
    ::_exit(0);
}

// --- Sessions ending ----------------------------------------------------------

void Listener::on_signals()
{
    signalfd_siginfo info;
    bool child = false, hangup = false;
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGCHLD:
            child = true;
            break;
        case SIGHUP:
            hangup = true;
            break;
        case SIGTERM:
        case SIGINT:
            if (++terms_ == 1) {
                // No more callers; those on stay to the end of their calls.
                for (int fd : listening_)
                    ::close(fd);
                listening_.clear();
                for (auto at = pending_.begin(); at != pending_.end();) {
                    Pending& p = at->second;
                    ++at;
                    if (p.kind == Pending::Kind::proxy)
                        log_call(address_text(p.address), p.port, 0, Ending::refused, "the listener is stopping",
                                 p.start);
                    end_pending(p.fd);
                }
                log("stopped listening, " + std::to_string(sessions_.size()) + " callers on");
            } else {
                log("ending the " + std::to_string(sessions_.size()) + " calls left");
                for (auto& [pid, session] : sessions_)
                    ::kill(pid, SIGTERM);
                if (check_pid_ > 0)
                    ::kill(check_pid_, SIGTERM);
            }
            break;
        }
    }
    if (child)
        reap();
    if (hangup && terms_ == 0)
        reread();
}

void Listener::reap()
{
    std::vector<std::pair<pid_t, int>> ended;
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
        ended.emplace_back(pid, status);
    // A session sends its record before it ends, so the records of every
    // process reaped here are waiting.
    drain_records();
    for (auto [pid, status] : ended) {
        if (pid == check_pid_)
            finish_check(status);
        else
            end_session(pid, status);
    }
    if (accept_paused_ && !ended.empty()) {
        for (int l : listening_) {
            struct epoll_event event {};
            event.events = EPOLLIN;
            event.data.u64 = tagged(Tag::listening, l);
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, l, &event);
        }
        accept_paused_ = false;
    }
}

void Listener::drain_records()
{
    EndRecord record;
    while (::recv(records_[0], &record, sizeof record, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof record)) {
        SessionEnd end;
        end.ending = static_cast<Ending>(record.ending);
        end.key.assign(record.key, std::min<size_t>(record.key_length, KEY_BYTES));
        reported_[record.pid] = end;
    }
}

void Listener::end_session(pid_t pid, int status)
{
    auto found = sessions_.find(pid);
    if (found == sessions_.end())
        return;
    Session session = std::move(found->second);
    sessions_.erase(found);
    free_nodes_.insert(session.caller.node);
    if (--per_address_[session.address] == 0)
        per_address_.erase(session.address);

    SessionEnd end;
    std::string detail;
    auto report = reported_.find(pid);
    if (WIFSIGNALED(status)) {
        end.ending = Ending::signal;
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        detail = name ? std::string("SIG") + name : "signal " + std::to_string(WTERMSIG(status));
    } else if (report != reported_.end()) {
        end = report->second;
        if (end.ending == Ending::refused)
            detail = "a PROXY header from an address not allowed to send one";
        if (end.ending < Ending::chosen || end.ending > Ending::failed)
            end.ending = Ending::failed;
        if (end.ending == Ending::chosen)
            detail = end.key;
    } else {
        end.ending = Ending::failed;
        detail = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (report != reported_.end())
        reported_.erase(report);
    if (session.logged)
        log_call(session.caller.address, session.caller.port, session.caller.node, end.ending, detail,
                 session.start);
}

// --- The configuration ----------------------------------------------------------

// Runs the check in a child and waits for it: at start, before any caller.
std::string Listener::check_now(const std::string& bytes)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::string("cannot check the configuration: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        for (int fd : listening_)
            ::close(fd);
        std::string message = callbacks_.load(bytes).substr(0, CHECK_MESSAGE_BYTES);
        ssize_t ignored = ::write(out[1], message.data(), message.size());
        (void)ignored;
        ::_exit(message.empty() ? 0 : 1);
    }
    ::close(out[1]);
    std::string message;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            message.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return std::string("cannot check the configuration: ") + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return "the configuration does not serve: " +
           screenmodel::terminal_safe(message.empty() ? "its check ended without a word" : message);
}

void Listener::reread()
{
    if (check_pid_ > 0) {
        reread_again_ = true;
        return;
    }
    std::string bytes, error;
    if (!callbacks_.prepare(bytes, error)) {
        log("configuration not read again, the one before kept: " + screenmodel::terminal_safe(error));
        return;
    }
    start_check(std::move(bytes));
}

void Listener::start_check(std::string bytes)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) {
        log(std::string("configuration not checked, the one before kept: ") + std::strerror(errno));
        return;
    }
    check_bytes_ = std::move(bytes);
    pid_t pid = ::fork();
    if (pid == 0) {
        close_inherited(out[1]);
        ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        std::string message = callbacks_.load(check_bytes_).substr(0, CHECK_MESSAGE_BYTES);
        ::fcntl(out[1], F_SETFL, 0);
        ssize_t ignored = ::write(out[1], message.data(), message.size());
        (void)ignored;
        ::_exit(message.empty() ? 0 : 1);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        log(std::string("configuration not checked, the one before kept: ") + std::strerror(errno));
        return;
    }
    check_pid_ = pid;
    check_pipe_ = out[0];
}

void Listener::finish_check(int status)
{
    // The child has ended, so all it wrote (less than a pipe holds) is there.
    std::string message;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(check_pipe_, buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<size_t>(n));
    ::close(check_pipe_);
    check_pipe_ = -1;
    check_pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        config_ = std::move(check_bytes_);
        log("configuration read again for the callers to come");
    } else {
        log("configuration refused, the one before kept: " +
            screenmodel::terminal_safe(message.empty() ? "its check ended without a word" : message));
    }
    check_bytes_.clear();
    if (reread_again_ && terms_ == 0) {
        reread_again_ = false;
        reread();
    }
}

}  // namespace

int run_listener(const ListenerOptions& options, const ListenerCallbacks& callbacks)
{
    Listener listener(options, callbacks);
    std::string error = listener.start();
    if (!error.empty()) {
        listener.complain(error);
        return 1;
    }
    listener.run();
    return 0;
}

}  // namespace lightbar::serve
