#include "serve/listener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "screenmodel/safe_text.h"
#include "serve/caller_process.h"
#include "serve/listener_process.h"
#include "serve/privileges.h"
#include "serve/proxy_header.h"
#include "serve/sockets.h"

namespace lightbar::serve {

std::string call_line(const Caller& caller, Ending ending, const std::string& detail, double seconds)
{
    return calls::call_line({caller.address, caller.port, caller.node}, ending, detail, seconds);
}

namespace {

constexpr const char BUSY_LINE[] = "all lines are busy\r\n";
constexpr const char BUSY_ANSWER[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n"
    "Connection: close\r\nRetry-After: 60\r\n\r\nall lines are busy\r\n";

// A web caller's request not whole within its time, as the page answers it.
constexpr const char SLOW_REQUEST_ANSWER[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
    "The request took too long.\n";

// How the callers on a socket systemd passed speak, by its name
// (FileDescriptorName=): "ssh", "web", anything else telnet.
Transport transport_named(const std::string& name)
{
    return name == "ssh" ? Transport::ssh : name == "web" ? Transport::web : Transport::telnet;
}
// How long a refused caller's connection is kept half-closed so that the
// line reaches the caller before the connection goes.
constexpr auto BUSY_LINGER = std::chrono::seconds(2);

Clock::duration seconds_of(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Whether a web caller's request is there whole on `fd` (looked at, not
// taken): its head ended, or as much as a request may be.
bool request_whole(int fd)
{
    static char seen[WEB_REQUEST_PEEK];
    ssize_t n = ::recv(fd, seen, sizeof seen, MSG_PEEK | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof seen) ||
           (n > 0 && std::string_view(seen, static_cast<size_t>(n)).find("\r\n\r\n") != std::string_view::npos);
}

// How the bytes already waiting on `fd` (looked at, not taken) start: like
// a PROXY header or not (none yet, or the connection closed: not).
Resemblance waiting_resemblance(int fd)
{
    char start[16];
    ssize_t seen = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    return seen > 0 ? resembles_proxy_header(std::string_view(start, static_cast<size_t>(seen)))
                    : Resemblance::no;
}

// The descriptors the listener holds besides its callers' connections: the
// standard three, the loop's, the sockets, the log, the prepared
// processes' channels and what passes through them.
constexpr rlim_t OWN_DESCRIPTORS = 32;

// Raises the soft descriptor limit to the hard one (each caller at once
// holds one of the listener's descriptors for a while): "" when it holds
// `callers`, otherwise why not.
std::string descriptor_room(unsigned callers)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || callers + OWN_DESCRIPTORS <= limit.rlim_cur)
        return {};
    rlim_t most = limit.rlim_cur > OWN_DESCRIPTORS ? limit.rlim_cur - OWN_DESCRIPTORS : 0;
    return "cannot hold " + std::to_string(callers) + " callers at once: the limit of open files is " +
           std::to_string(limit.rlim_cur) + " (ulimit -n), enough for " + std::to_string(most);
}

}  // namespace

Listener::Listener(const ListenerOptions& options, const ListenerCallbacks& callbacks)
    : options_(options), callbacks_(callbacks), log_(options.syslog_socket), nodes_(options.max_callers)
{
}

Listener::~Listener()
{
    for (auto& [fd, transport] : listening_)
        ::close(fd);
    for (auto& [fd, pending] : pending_)
        ::close(fd);
    prepared_.clear();
    for (int fd : control_clients_)
        ::close(fd);
    if (control_ >= 0) {
        ::close(control_);
        ::unlink(options_.control.c_str());
    }
    for (int fd : {epoll_, reports_[0], reports_[1], check_pipe_})
        if (fd >= 0)
            ::close(fd);
}

void Listener::log(const std::string& line)
{
    if (!options_.quiet)
        log_.line(line);
}

void Listener::log_call(const std::string& address, uint16_t port, int node, Ending ending,
                        const std::string& detail, Clock::time_point start, const std::string& note)
{
    if (options_.quiet)
        return;
    if (ending == Ending::busy || ending == Ending::refused) {
        Clock::time_point now = Clock::now();
        // A session's refusal says why in its note.
        std::string cause = std::string(calls::ending_name(ending)) + " (" + (detail.empty() ? note : detail) + ")";
        Refusals& refusals = refusals_[cause];
        if (refusals.second_ends <= now) {  // the first of a second
            log_unlogged(cause, refusals);
            refusals = Refusals{now + std::chrono::seconds(1)};
        }
        if (refusals.logged >= REFUSALS_A_SECOND) {
            ++refusals.unlogged;
            return;
        }
        ++refusals.logged;
    }
    log_.line(calls::call_line({address, port, node}, ending, detail, seconds_since(start), note));
}

void Listener::log_unlogged(const std::string& cause, const Refusals& refusals)
{
    if (refusals.unlogged > 0)
        log(std::to_string(refusals.unlogged) + " more " + (refusals.unlogged == 1 ? "caller " : "callers ") + cause +
            " in that second, not logged");
}

void Listener::log_counts(bool all)
{
    Clock::time_point now = Clock::now();
    for (auto at = refusals_.begin(); at != refusals_.end();) {
        if (at->second.second_ends > now) {
            ++at;
            continue;
        }
        log_unlogged(at->first, at->second);
        at = refusals_.erase(at);
    }
    if (health_checks_ > 0 && (all || health_checks_due_ <= now)) {
        log(std::to_string(health_checks_) + (health_checks_ == 1 ? " health check" : " health checks") +
            " from balancers (PROXY LOCAL), not logged one by one");
        health_checks_ = 0;
    }
}

std::string Listener::start()
{
    if (options_.max_callers == 0 || options_.max_per_address == 0)
        return "at least one caller at once, and one from each address, must be allowed";
    std::string room = descriptor_room(options_.max_callers);
    if (!room.empty())
        return room;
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
    std::vector<int> passed;
    std::vector<std::string> names;
    if (!passed_sockets(passed, names, error))
        return error;
    for (size_t i = 0; i < passed.size(); ++i)
        listening_[passed[i]] = transport_named(names[i]);
    for (auto [addresses, transport] : {std::pair{&options_.listen, Transport::telnet},
                                        std::pair{&options_.listen_ssh, Transport::ssh},
                                        std::pair{&options_.listen_web, Transport::web}})
        for (const std::string& text : *addresses) {
            int fd = bind_address(text, error);
            if (fd < 0)
                return "cannot listen on " + screenmodel::terminal_safe(error);
            listening_[fd] = transport;
        }
    if (listening_.empty())
        return "no address to listen on, and no sockets passed by systemd (LISTEN_FDS)";
    error = open_control_socket();
    if (!error.empty())
        return error;
    error = drop_privileges(options_.user);
    if (!error.empty())
        return error;
    // An SSH caller's process holds the host keys: no process of the
    // listener's may be read or traced by its user (a change of user may
    // have made this one so again).
    if (std::any_of(listening_.begin(), listening_.end(),
                    [](const auto& socket) { return socket.second == Transport::ssh; }))
        ::prctl(PR_SET_DUMPABLE, 0);
    Configuration config;
    if (!callbacks_.prepare(config, error))
        return screenmodel::terminal_safe(error);

    // Every signal the listener acts on arrives through the loop.
    if (!signals_.open({SIGCHLD, SIGTERM, SIGINT, SIGHUP}, error))
        return "cannot set up the event loop: " + error;
    signals::ignore_broken_pipe();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, reports_) != 0)
        return std::string("cannot set up the event loop: ") + std::strerror(errno);
    ::fcntl(reports_[0], F_SETFL, O_NONBLOCK);
    watch(signals_.fd(), EPOLLIN, Tag::signals);
    watch(reports_[0], EPOLLIN, Tag::reports);
    if (control_ >= 0)
        watch(control_, EPOLLIN, Tag::control);
    // The callers' processes of a prepared process that ended come to the
    // listener, which reaps them as its own.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The doors open once this first configuration has passed its check
    // and its prepared process is ready (or has had its time).
    check_at_start_ = true;
    start_check(std::move(config));
    return check_pid_ > 0 ? "" : verdict_;
}

void Listener::watch(int fd, uint32_t events, Tag tag)
{
    struct epoll_event event {};
    event.events = events;
    event.data.u64 = static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(fd);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void Listener::rewatch(int fd, uint32_t events, Tag tag)
{
    struct epoll_event event {};
    event.events = events;
    event.data.u64 = static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(fd);
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void Listener::unwatch(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

int Listener::run()
{
    struct epoll_event events[64];
    for (;;) {
        if (check_at_start_ && check_pid_ < 0) {
            complain(verdict_);
            return 1;
        }
        if (terms_ > 0 && sessions_.empty() && check_pid_ < 0 && pending_.empty() && prepared_.empty())
            return 0;
        int n = ::epoll_wait(epoll_, events, 64, next_timeout());
        if (n < 0 && errno != EINTR)
            return 0;
        for (int i = 0; i < n; ++i) {
            uint64_t data = events[i].data.u64;
            on_event(static_cast<Tag>(data >> 32), static_cast<int>(data & 0xffffffff), events[i].events);
        }
        on_deadlines();
    }
}

void Listener::on_event(Tag tag, int fd, uint32_t events)
{
    switch (tag) {
    case Tag::listening:
        accept_all(fd);
        return;
    case Tag::signals:
        on_signals();
        return;
    case Tag::reports:
        drain_reports();
        return;
    case Tag::prepared:
        on_prepared(fd);
        return;
    case Tag::control:
        accept_control();
        return;
    case Tag::control_client:
        answer_control(fd);
        return;
    case Tag::verdict: {
        // The check's child writes its verdict and ends: read as it comes,
        // taken when the child is reaped.
        char part[512];
        ssize_t got;
        while ((got = ::read(fd, part, sizeof part)) > 0)
            verdict_.append(part, static_cast<size_t>(got));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            unwatch(fd);
        return;
    }
    case Tag::pending: {
        auto found = pending_.find(fd);
        if (found == pending_.end())
            return;
        if (found->second.kind == Pending::Kind::first_bytes)
            read_first_bytes(found->second, events);
        else if (found->second.kind == Pending::Kind::request)
            read_request(found->second, events);
        else
            read_header(found->second, events);
        return;
    }
    }
}

// The next deadline of the loop: a connection's, or the prepared process's
// at start; none (-1) when there is neither.
int Listener::next_timeout() const
{
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [fd, p] : pending_)
        first = std::min(first, p.deadline);
    if (!doors_open_ && current_prepared_ >= 0)
        first = std::min(first, prepare_deadline_);
    if (accept_paused_)
        first = std::min(first, accept_resume_);
    for (const auto& [cause, refusals] : refusals_)
        first = std::min(first, refusals.second_ends);
    if (health_checks_ > 0)
        first = std::min(first, health_checks_due_);
    if (first == Clock::time_point::max())
        return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
}

void Listener::on_deadlines()
{
    Clock::time_point now = Clock::now();
    for (auto at = pending_.begin(); at != pending_.end();) {
        Pending& p = at->second;
        ++at;
        if (p.deadline > now)
            continue;
        if (p.kind == Pending::Kind::request)
            refuse_slow_request(p.fd);
        else
            settle_pending(p.fd, "no PROXY header in time");
    }
    if (accept_paused_ && accept_resume_ <= now)
        resume_accepting();
    log_counts(false);
    if (!doors_open_ && current_prepared_ >= 0 && prepare_deadline_ <= now) {
        log("the menu is not ready for callers yet: each caller's process starts it afresh until it is");
        open_doors();
    }
}

// --- Callers arriving --------------------------------------------------------

void Listener::open_doors()
{
    if (doors_open_)
        return;
    doors_open_ = true;
    for (auto& [fd, transport] : listening_) {
        watch(fd, EPOLLIN, Tag::listening);
        log("listening on " + local_address_text(fd) + (transport == Transport::ssh   ? " (SSH)"
                                                        : transport == Transport::web ? " (web)"
                                                                                      : ""));
    }
}

void Listener::pause_accepting(int error)
{
    // Rather than being woken for ever by callers it cannot take.
    if (!accept_paused_)
        for (auto& [l, transport] : listening_)
            rewatch(l, 0, Tag::listening);
    accept_paused_ = true;
    accept_backoff_ = std::clamp<Clock::duration>(accept_backoff_ * 2, ACCEPT_BACKOFF_FIRST, ACCEPT_BACKOFF_MOST);
    accept_resume_ = Clock::now() + accept_backoff_;
    if (!pause_logged_)  // even when quiet: it is no call's line
        complain(std::string("callers wait: no descriptor to take them with (") + std::strerror(error) +
            "); accepting again as descriptors are freed");
    pause_logged_ = true;
}

void Listener::resume_accepting()
{
    if (!accept_paused_)
        return;
    accept_paused_ = false;
    for (auto& [l, transport] : listening_)
        rewatch(l, EPOLLIN, Tag::listening);
}

void Listener::accept_all(int listening)
{
    Transport transport = listening_.at(listening);
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pause_accepting(errno);
            } else if (errno == EAGAIN) {  // every waiting caller taken: a pause after is a new one
                pause_logged_ = false;
                accept_backoff_ = {};
            }
            return;
        }
        Clock::time_point start = Clock::now();
        Address16 address = address16(reinterpret_cast<sockaddr*>(&peer));
        uint16_t port = peer_port(peer);
        bool from_balancer = std::any_of(balancers_.begin(), balancers_.end(),
                                         [&](const Network& n) { return n.contains(address); });
        if (!from_balancer) {
            admit(fd, address, port, transport, start, false);
            continue;
        }
        if (pending_.size() >= options_.max_callers) {
            refuse_busy(fd, address, port, transport, start, "too many connections waiting for their PROXY header");
            continue;
        }
        pending_[fd] = Pending{Pending::Kind::proxy, fd, address, port, start,
                               start + seconds_of(options_.proxy_timeout), transport, {}};
        watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, Tag::pending);
        read_header(pending_[fd], 0);
    }
}

void Listener::admit(int fd, const Address16& address, uint16_t port, Transport transport, Clock::time_point start,
                     bool from_balancer)
{
    if (sessions_.size() >= options_.max_callers || nodes_.full()) {
        refuse_busy(fd, address, port, transport, start,
                    "limit of " + std::to_string(options_.max_callers) + " callers");
        return;
    }
    Address16 counted = counted_address(address, options_.ipv6_prefix);
    unsigned& from_address = per_address_[counted];
    if (from_address >= options_.max_per_address) {
        refuse_busy(fd, address, port, transport, start,
                    "limit of " + std::to_string(options_.max_per_address) + " per address");
        return;
    }
    // The line is the caller's from here, until its call has ended.
    Session session{{address_text(address), port, nodes_.take(), transport, from_balancer}, counted, start, true};
    ++from_address;
    if (options_.log_arrivals)
        log(calls::arrival_line({session.caller.address, session.caller.port, session.caller.node}));
    if (from_balancer) {
        start_call(fd, std::move(session));
        return;
    }
    // A caller who is no balancer may not name another caller: the call
    // starts once its first bytes are seen to start no PROXY header.  Only
    // bytes already there count (a balancer sends its header at once); a
    // caller who sends nothing first is served at once; the start of a
    // header is given the header's time to tell.  First bytes that come
    // once the call has started are its session's to look at
    // (serve/first_bytes.h).
    Resemblance looks = waiting_resemblance(fd);
    if (looks == Resemblance::no) {
        start_call(fd, std::move(session));
        return;
    }
    if (looks == Resemblance::yes) {
        end_unstarted(session, Ending::refused, FOREIGN_PROXY_HEADER, session.caller.node);
        ::close(fd);
        return;
    }
    pending_[fd] = Pending{Pending::Kind::first_bytes, fd, address, port, start,
                           Clock::now() + seconds_of(options_.proxy_timeout), transport, std::move(session)};
    watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, Tag::pending);
}

void Listener::start_call(int fd, Session session)
{
    auto ready = prepared_.find(current_prepared_);
    if (session.caller.transport == Transport::web && ready != prepared_.end() && ready->second.ready() &&
        !request_whole(fd)) {
        Address16 address = session.address;
        uint16_t port = session.caller.port;
        Clock::time_point start = session.start;
        pending_[fd] = Pending{Pending::Kind::request, fd, address, port, start,
                               Clock::now() + seconds_of(options_.proxy_timeout), Transport::web, std::move(session)};
        watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, Tag::pending);
        return;
    }
    begin_call(fd, std::move(session));
}

void Listener::refuse_slow_request(int fd)
{
    Session session = std::move(pending_.at(fd).session);
    ::send(fd, SLOW_REQUEST_ANSWER, sizeof SLOW_REQUEST_ANSWER - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    end_pending(fd);
    end_unstarted(session, Ending::refused, "HTTP 408", session.caller.node);
}

void Listener::read_request(Pending& pending, uint32_t events)
{
    if (request_whole(pending.fd) || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        settle_pending(pending.fd, "");
}

// A caller known to name no other caller: to the prepared process, or to a
// process of its own forked from here.
void Listener::begin_call(int fd, Session session)
{
    if (hand_to_prepared(fd, session))
        return;
    pid_t pid = ::fork();
    if (pid == 0)
        CallerProcess(reports_[1]).run(fd, session.caller, config_, callbacks_);
    int failure = errno;
    ::close(fd);
    resume_accepting();
    if (pid < 0)
        end_unstarted(session, Ending::failed, std::string("fork: ") + std::strerror(failure));
    else
        sessions_[pid] = std::move(session);
}

void Listener::read_first_bytes(Pending& pending, uint32_t events)
{
    Resemblance looks = waiting_resemblance(pending.fd);
    // Still a header's possible start: more is waited for, until the
    // deadline; closed, no header.
    if (looks == Resemblance::maybe && !(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return;
    if (looks == Resemblance::no) {
        settle_pending(pending.fd, "");
        return;
    }
    int fd = pending.fd;
    Session session = std::move(pending.session);
    end_pending(fd);
    end_unstarted(session, Ending::refused, FOREIGN_PROXY_HEADER, session.caller.node);
}

void Listener::refuse_busy(int fd, const Address16& address, uint16_t port, Transport transport,
                           Clock::time_point start, const std::string& why)
{
    log_call(address_text(address), port, 0, Ending::busy, why, start);
    // A browser is answered in HTTP; an SSH client shows the lines a server
    // sends before its version line.
    std::string_view told = transport == Transport::web ? std::string_view(BUSY_ANSWER, sizeof BUSY_ANSWER - 1)
                                                        : std::string_view(BUSY_LINE, sizeof BUSY_LINE - 1);
    ::send(fd, told.data(), told.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
    pending_[fd] =
        Pending{Pending::Kind::busy, fd, address, port, start, Clock::now() + BUSY_LINGER, transport, {}};
    watch(fd, EPOLLIN | EPOLLRDHUP, Tag::pending);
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
    size_t most = PROXY_HEADER_MAX_BYTES;
    std::string received(most, '\0');
    ssize_t n = ::recv(fd, received.data(), most, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    received.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ProxyHeader header = parse_proxy_header(received);
    std::string why;
    if (n <= 0)
        why = "closed before a PROXY header";
    else if (header.status == ProxyStatus::error)
        why = header.error;
    else if (header.status == ProxyStatus::need_more) {
        if (received.size() >= most)
            why = "no PROXY header in its first " + std::to_string(most) + " bytes";
        else if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            why = "closed inside its PROXY header";
        else
            return;
    }
    Address16 address = pending.address;
    uint16_t port = pending.port;
    Transport transport = pending.transport;
    Clock::time_point start = pending.start;
    unwatch(fd);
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
    // A balancer's own check has no caller: it is counted, not served.
    if (header.local) {
        ::close(fd);
        resume_accepting();
        if (health_checks_++ == 0)
            health_checks_due_ = Clock::now() + HEALTH_CHECKS_EVERY;
        return;
    }
    // A header without addresses leaves the connection's own.
    bool addressed = header.family != ProxyFamily::unknown;
    if (addressed && !parse_address16(address_text(header.family, header.source), address)) {
        log_call(address_text(address), port, 0, Ending::refused, "the PROXY header names no address", start);
        ::close(fd);
        return;
    }
    if (addressed)
        port = header.source.port;
    admit(fd, address, port, transport, start, true);
}

void Listener::settle_pending(int fd, const std::string& why)
{
    Pending& p = pending_.at(fd);
    if (p.kind == Pending::Kind::first_bytes || p.kind == Pending::Kind::request) {
        // No header came, or the request is there (or had its time): the
        // call starts on the line it holds.
        bool awaited_request = p.kind == Pending::Kind::request;
        Session session = std::move(p.session);
        unwatch(fd);
        pending_.erase(fd);
        if (awaited_request)
            begin_call(fd, std::move(session));
        else
            start_call(fd, std::move(session));
        return;
    }
    if (p.kind == Pending::Kind::proxy)
        log_call(address_text(p.address), p.port, 0, Ending::refused, why, p.start);
    end_pending(fd);
}

void Listener::end_pending(int fd)
{
    unwatch(fd);
    ::close(fd);
    pending_.erase(fd);
    resume_accepting();
}

int run_listener(const ListenerOptions& options, const ListenerCallbacks& callbacks)
{
    Listener listener(options, callbacks);
    std::string error = listener.start();
    if (!error.empty()) {
        listener.complain(error);
        return 1;
    }
    return listener.run();
}

}  // namespace lightbar::serve
