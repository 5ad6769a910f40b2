#include "serve/listener.h"
#include "serve/listener_state.h"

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

namespace detail {

Listener::~Listener()
{
    for (int fd : listening_)
        ::close(fd);
    for (auto& [fd, pending] : pending_)
        ::close(fd);
    for (auto& [fd, prepared] : prepared_)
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
    // The callers' processes of a prepared process that ended come to the
    // listener, which reaps them as its own.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    start_prepared();
    wait_until_prepared();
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
        if (terms_ > 0 && sessions_.empty() && check_pid_ < 0 && pending_.empty() && prepared_.empty())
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
            case Tag::prepared:
                on_prepared(fd);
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
    Address16 counted = counted_address(address, options_.ipv6_prefix);
    unsigned& from_address = per_address_[counted];
    if (from_address >= options_.max_per_address) {
        refuse_busy(fd, address, port, start, "limit of " + std::to_string(options_.max_per_address) + " per address");
        return;
    }
    // The line is the caller's from here, until its call has ended.
    Session session{{address_text(address), port, *free_nodes_.begin()}, counted, start, logged};
    ++from_address;
    free_nodes_.erase(free_nodes_.begin());
    if (hand_to_prepared(fd, from_balancer, session))
        return;
    pid_t pid = ::fork();
    if (pid == 0)
        run_session(fd, session.caller, from_balancer);
    int failure = errno;
    ::close(fd);
    if (pid < 0)
        end_unstarted(session, std::string("fork: ") + std::strerror(failure));
    else
        sessions_[pid] = std::move(session);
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

}  // namespace detail

int run_listener(const ListenerOptions& options, const ListenerCallbacks& callbacks)
{
    detail::Listener listener(options, callbacks);
    std::string error = listener.start();
    if (!error.empty()) {
        listener.complain(error);
        return 1;
    }
    listener.run();
    return 0;
}

}  // namespace lightbar::serve

