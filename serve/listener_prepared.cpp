// The listener's side of its prepared process (serve/prepared_process.cpp):
// a child that has made the session up to its first key poll and forks
// each caller's process from there, so that a caller's process starts with
// its paint made.  The listener starts it and waits for it at start, sends
// each caller the first paint it made as the caller is taken in, passes it
// the caller's connection (keeping the callers it has no room for until it
// has), and ends each call it reports as the listener ends its own.  When
// it ends, the callers' processes still on come to the listener (a
// subreaper), which reaps them itself; one that ends on its own is made
// again.  While there is none ready (at start, or while a new
// configuration is being prepared), callers' processes are forked from the
// listener and start the session afresh.
#include "serve/listener_state.h"

#include "terminal/outputs.h"

namespace lightbar::serve::detail {
namespace {

// How long the listener waits, at start, for the session to be prepared.
constexpr int PREPARE_MILLISECONDS = 10000;
// How many times a prepared process that ended on its own is made again
// for one configuration.
constexpr unsigned MOST_RESTARTS = 3;

}  // namespace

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

bool Listener::hand_to_prepared(int fd, bool header_checked, const Session& session)
{
    auto found = prepared_.find(current_prepared_);
    if (found == prepared_.end() || !found->second.ready)
        return false;
    const Caller& caller = session.caller;
    PreparedMessage message{};
    message.kind = PreparedMessage::call;
    message.port = caller.port;
    message.node = caller.node;
    // The caller is painted at once, as far as the connection takes it in
    // without waiting; the caller's process sends the rest.  A caller who
    // is no balancer is sent nothing before it is seen to name no other
    // caller; one that cannot be told yet is left to its process, which
    // may wait.
    Resemblance looks = header_checked ? Resemblance::no : waiting_resemblance(fd);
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
    if (!full && prepared.retiring)
        ::shutdown(control, SHUT_WR);  // it reads the callers sent so far, then the end, and ends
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
        int got = receive_message(fd, message, connection);
        if (got > 0 && message.kind == PreparedMessage::ready && connection >= 0)
            // The file of the first paint, read from its start.
            if (terminal::read_fully(connection, prepared.opening) != 0)
                prepared.opening.clear();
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
            end_unstarted(session, std::string("fork: ") + std::strerror(message.status));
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
    for (auto& [node, session] : prepared.handed)
        end_unstarted(session, "the prepared menu ended before the caller's process started");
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

}  // namespace lightbar::serve::detail
