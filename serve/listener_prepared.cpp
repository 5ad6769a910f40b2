// The prepared process: a child of the listener that has made the session
// up to its first key poll (the configuration loaded, the first paint drawn
// and kept back), and forks each caller's process from there, so that a
// caller's process starts with its paint made.  The listener sends it each
// caller's connection; it answers with the process it started, and passes
// on how each of those ended, since they are its children.  When it ends,
// the callers' processes still on come to the listener (a subreaper), which
// reaps them itself.  While there is none (at start, or while a new
// configuration is being prepared), callers' processes are forked from the
// listener and start the session afresh.
#include "serve/listener_state.h"

#include <sys/mman.h>

#include "terminal/outputs.h"

namespace lightbar::serve::detail {
namespace {

// How long the listener waits, at start, for the session to be prepared.
constexpr int PREPARE_MILLISECONDS = 10000;
// How many times a prepared process that ended on its own is made again
// for one configuration.
constexpr unsigned MOST_RESTARTS = 3;

bool send_message(int fd, const PreparedMessage& message, int connection = -1)
{
    struct iovec part = {const_cast<PreparedMessage*>(&message), sizeof message};
    struct msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (connection >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        struct cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &connection, sizeof(int));
    }
    ssize_t sent;
    do
        sent = ::sendmsg(fd, &header, MSG_NOSIGNAL | (connection >= 0 ? MSG_DONTWAIT : 0));
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

// One message: 1 with it (and the connection passed with it, or -1), 0 at
// the end of the other side, -1 when none is waiting or it failed.
int receive_message(int fd, PreparedMessage& message, int& connection, bool wait)
{
    connection = -1;
    struct iovec part = {&message, sizeof message};
    struct msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return 0;
    if (got < 0)
        return errno == EAGAIN ? -1 : 0;
    for (struct cmsghdr* passed = CMSG_FIRSTHDR(&header); passed; passed = CMSG_NXTHDR(&header, passed))
        if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS &&
            passed->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&connection, CMSG_DATA(passed), sizeof(int));
    if (got != static_cast<ssize_t>(sizeof message)) {
        if (connection >= 0)
            ::close(connection);
        connection = -1;
        return -1;
    }
    return 1;
}

// The whole of the file `fd` into `into`; left empty when it cannot be read.
void read_opening(int fd, std::string& into)
{
    into.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            into.clear();
            return;
        }
        if (n == 0)
            return;
        into.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace

// --- In the listener -------------------------------------------------------------

void Listener::start_prepared()
{
    current_prepared_ = -1;
    if (!options_.prepared || terms_ > 0)
        return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        log(std::string("the menu is not made ready for callers: ") + std::strerror(errno));
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        run_prepared(pair[1]);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        log(std::string("the menu is not made ready for callers: fork: ") + std::strerror(errno));
        return;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    prepared_[pair[0]].pid = pid;
    current_prepared_ = pair[0];
    watch(pair[0], EPOLLIN, tagged(Tag::prepared, pair[0]));
}

void Listener::wait_until_prepared()
{
    int fd = current_prepared_;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(PREPARE_MILLISECONDS);
    for (;;) {
        auto found = prepared_.find(fd);
        if (found == prepared_.end() || found->second.ready)
            return;  // ready, or gone (which was logged)
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        struct pollfd ready = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) {
            log("the menu is not ready for callers yet: each caller's process starts it afresh until it is");
            return;
        }
        on_prepared(fd);
    }
}

bool Listener::hand_to_prepared(int fd, const Caller& caller, bool header_checked, const Session& session)
{
    auto found = prepared_.find(current_prepared_);
    if (found == prepared_.end() || !found->second.ready)
        return false;
    PreparedMessage message{};
    message.kind = PreparedMessage::call;
    message.port = caller.port;
    message.node = caller.node;
    // The caller is painted at once, as far as the connection takes it in
    // without waiting; the caller's process sends the rest.  A caller who
    // is no balancer is sent nothing before it is seen to name no other
    // caller; one that cannot be told yet is left to its process, which
    // may wait.
    Resemblance looks = Resemblance::no;
    if (!header_checked) {
        char start[16];
        ssize_t n = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
        looks = n > 0 ? resembles_proxy_header(std::string_view(start, static_cast<size_t>(n))) : Resemblance::no;
    }
    message.refused = looks == Resemblance::yes;
    message.header_checked = looks == Resemblance::no;
    const std::string& opening = found->second.opening;
    if (message.header_checked && !opening.empty()) {
        ssize_t n = ::send(fd, opening.data(), opening.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        message.sent = n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    std::snprintf(message.address, sizeof message.address, "%s", caller.address.c_str());
    // Sent now, or as soon as the prepared process takes callers in again:
    // the listener never waits on it.
    found->second.handed[caller.node] = session;
    found->second.waiting.push_back({fd, message});
    send_waiting(current_prepared_);
    return true;
}

void Listener::send_waiting(int control)
{
    auto found = prepared_.find(control);
    if (found == prepared_.end())
        return;
    Prepared& prepared = found->second;
    while (!prepared.waiting.empty()) {
        auto& [fd, message] = prepared.waiting.front();
        // Its socket full, or too many connections on their way: what it
        // takes in next makes room.
        if (!send_message(control, message, fd))
            break;
        ::close(fd);
        prepared.waiting.pop_front();
    }
    bool full = !prepared.waiting.empty();
    if (full != prepared.watching_room) {
        struct epoll_event event {};
        event.events = EPOLLIN | (full ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        event.data.u64 = tagged(Tag::prepared, control);
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, control, &event);
        prepared.watching_room = full;
    }
    if (!full && prepared.retiring && !prepared.shut) {
        // It reads the callers sent so far, then the end, and ends.
        ::shutdown(control, SHUT_WR);
        prepared.shut = true;
    }
}

void Listener::retire_prepared(int fd)
{
    auto found = prepared_.find(fd);
    if (found == prepared_.end() || found->second.retiring)
        return;
    found->second.retiring = true;
    if (current_prepared_ == fd)
        current_prepared_ = -1;
    send_waiting(fd);
}

void Listener::drain_prepared()
{
    std::vector<int> fds;
    for (auto& [fd, prepared] : prepared_)
        fds.push_back(fd);
    for (int fd : fds)
        on_prepared(fd);
}

void Listener::on_prepared(int fd)
{
    for (;;) {
        auto found = prepared_.find(fd);
        if (found == prepared_.end())
            return;
        Prepared& prepared = found->second;
        PreparedMessage message;
        int connection;
        int got = receive_message(fd, message, connection, false);
        if (got > 0 && message.kind == PreparedMessage::ready && connection >= 0)
            read_opening(connection, prepared.opening);
        if (connection >= 0)
            ::close(connection);
        if (got < 0) {
            send_waiting(fd);
            return;
        }
        if (got == 0) {
            prepared_gone(fd);
            return;
        }
        switch (message.kind) {
        case PreparedMessage::ready:
            prepared.ready = true;
            if (prepared.again)
                log("the menu is prepared for callers again");
            break;
        case PreparedMessage::started:
        case PreparedMessage::not_started: {
            auto handed = prepared.handed.find(message.node);
            if (handed == prepared.handed.end())
                break;
            Session session = std::move(handed->second);
            prepared.handed.erase(handed);
            if (message.kind == PreparedMessage::started) {
                sessions_[message.pid] = std::move(session);
                if (terms_ > 1)
                    ::kill(message.pid, SIGTERM);  // started after the calls were told to end
                break;
            }
            free_nodes_.insert(session.caller.node);
            if (--per_address_[session.address] == 0)
                per_address_.erase(session.address);
            if (session.logged)
                log_call(session.caller.address, session.caller.port, 0, Ending::failed,
                         std::string("fork: ") + std::strerror(message.status), session.start);
            break;
        }
        case PreparedMessage::ended:
            drain_records();
            end_session(message.pid, message.status);
            break;
        default:
            break;
        }
    }
}

void Listener::prepared_gone(int fd)
{
    auto found = prepared_.find(fd);
    Prepared prepared = std::move(found->second);
    prepared_.erase(found);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    for (auto& [connection, message] : prepared.waiting)
        ::close(connection);
    // Callers sent to it whose processes it never started: their
    // connections went with it.
    for (auto& [node, session] : prepared.handed) {
        free_nodes_.insert(node);
        if (--per_address_[session.address] == 0)
            per_address_.erase(session.address);
        if (session.logged)
            log_call(session.caller.address, session.caller.port, 0, Ending::failed,
                     "the prepared menu ended before the caller's process started", session.start);
    }
    if (current_prepared_ != fd)
        return;
    current_prepared_ = -1;
    if (prepared.ready && prepared_restarts_ < MOST_RESTARTS && terms_ == 0) {
        ++prepared_restarts_;
        start_prepared();
        if (current_prepared_ >= 0)
            prepared_[current_prepared_].again = true;
        return;
    }
    log("the menu could not be made ready for callers: each caller's process starts it afresh");
}

// --- In the prepared process ------------------------------------------------------

void Listener::run_prepared(int control)
{
    close_inherited({control});
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    session::signals::default_broken_pipe();
    if (::getuid() == 0 || ::geteuid() == 0)
        ::_exit(1);
    control_ = control;
    // Its callers' processes are its children: their endings are read from
    // a descriptor, among the callers that come.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, nullptr);
    children_ = ::signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
    // The session's connection until a caller comes: a socket of which
    // nothing is read before the first key poll, and to which nothing
    // goes (what the session sends is kept back until its caller comes).
    int stand_in[2];
    if (children_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stand_in) != 0)
        ::_exit(1);
    ::close(stand_in[1]);
    NextCaller next = [this](Caller& caller, std::string_view opening, size_t& sent) {
        return next_caller(caller, opening, sent);
    };
    SessionEnd end = callbacks_.session(stand_in[0], Caller{}, config_, next);
    // Here only in a caller's process: the prepared one ends in next_caller.
    report_and_exit(end);
}

int Listener::next_caller(Caller& caller, std::string_view opening, size_t& sent)
{
    // Ready, with what each caller is sent first, in a file of its own
    // that the listener reads: it sends that as it takes a caller in.
    PreparedMessage ready{};
    ready.kind = PreparedMessage::ready;
    int paint = ::memfd_create("lightbar-opening", MFD_CLOEXEC);
    if (paint >= 0 && terminal::write_fully(paint, opening) != 0) {
        ::close(paint);
        paint = -1;
    }
    if (!send_message(control_, ready, paint))
        ::_exit(1);
    if (paint >= 0)
        ::close(paint);
    int wake = session::signals::wake_fd();
    for (;;) {
        struct pollfd watched[3] = {{control_, POLLIN, 0}, {children_, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(watched, wake >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            retire_now();
        }
        if (watched[1].revents)
            forward_endings();
        if (wake >= 0 && watched[2].revents) {
            char drained[64];
            while (::read(wake, drained, sizeof drained) > 0) {
            }
            if (session::signals::caught())
                retire_now();
        }
        if (!watched[0].revents)
            continue;
        // Every caller sent so far, one at a time: a caller's process
        // inherits no other caller's connection.
        for (;;) {
            PreparedMessage message;
            int connection;
            int got = receive_message(control_, message, connection, false);
            if (got == 0)
                retire_now();
            if (got < 0)
                break;
            if (connection < 0 || message.kind != PreparedMessage::call)
                continue;
            message.address[sizeof message.address - 1] = '\0';
            pid_t pid = ::fork();
            if (pid == 0) {
                // The caller's own process.
                ::close(control_);
                ::close(children_);
                ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
                caller = Caller{message.address, message.port, message.node};
                if (message.refused || (!message.header_checked && names_another_caller(connection))) {
                    SessionEnd end;
                    end.ending = Ending::refused;
                    report_and_exit(end);
                }
                sent = message.sent;
                return connection;
            }
            PreparedMessage answer{};
            answer.kind = pid > 0 ? PreparedMessage::started : PreparedMessage::not_started;
            answer.node = message.node;
            answer.pid = pid;
            answer.status = pid > 0 ? 0 : errno;
            ::close(connection);
            if (!send_message(control_, answer))
                retire_now();
        }
    }
}

void Listener::forward_endings()
{
    signalfd_siginfo info;
    while (::read(children_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        PreparedMessage ended{};
        ended.kind = PreparedMessage::ended;
        ended.pid = pid;
        ended.status = status;
        send_message(control_, ended);
    }
}

void Listener::retire_now()
{
    forward_endings();
    ::_exit(0);
}

}  // namespace lightbar::serve::detail
