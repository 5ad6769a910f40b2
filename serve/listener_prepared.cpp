// The listener's side of its prepared processes (the lifecycle is in
// serve/listener.h; the listener's view of one is serve/prepared_link.h).
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "serve/listener_process.h"
#include "serve/prepared_process.h"

namespace lightbar::serve {

void Listener::start_prepared(bool again)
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
        PreparedProcess(pair[1], reports_[1]).run(config_, callbacks_);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        log(std::string("the menu is not made ready for callers: fork: ") + std::strerror(errno));
        return;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    prepared_.emplace(pair[0], PreparedLink(pid, pair[0], again));
    current_prepared_ = pair[0];
    watch(pair[0], EPOLLIN, Tag::prepared);
}

bool Listener::hand_to_prepared(int fd, const Session& session)
{
    auto found = prepared_.find(current_prepared_);
    if (found == prepared_.end() || !found->second.ready())
        return false;
    PreparedLink& link = found->second;
    // A telnet caller is painted at once, as far as the connection takes it
    // in without waiting, and so is a web caller whose request for the
    // WebSocket is there whole; the caller's process sends the rest (all of
    // it to an SSH caller, or to a web caller it answers itself).
    Session handed = session;
    uint64_t sent = 0;
    if (!link.opening().empty() && session.caller.transport == Transport::telnet)
        sent = send_now(fd, "", link.opening());
    else if (!link.web_opening().empty() && session.caller.transport == Transport::web)
        handed.caller.upgraded = open_websocket(fd, link.web_opening(), sent);
    // Sent now, or as soon as the prepared process takes callers in again:
    // the listener never waits on it.
    bool watching = link.wants_room();
    link.hand(fd, handed, sent);
    update_room(current_prepared_, watching);
    return true;
}

uint64_t Listener::send_now(int fd, std::string_view answer, std::string_view opening)
{
    std::string bytes = std::string(answer) + std::string(opening);
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > static_cast<ssize_t>(answer.size()) ? static_cast<uint64_t>(n) - answer.size() : 0;
}

bool Listener::open_websocket(int fd, std::string_view opening, uint64_t& sent)
{
    if (!callbacks_.upgrade_answer)
        return false;
    // The request is looked at where it waits; only one that is whole and
    // opens the WebSocket is taken off the connection.
    char request[WEB_REQUEST_PEEK];
    ssize_t seen = ::recv(fd, request, sizeof request, MSG_PEEK | MSG_DONTWAIT);
    if (seen <= 0)
        return false;
    std::string answer = callbacks_.upgrade_answer(std::string_view(request, static_cast<size_t>(seen)));
    if (answer.empty() || ::recv(fd, request, static_cast<size_t>(seen), MSG_DONTWAIT) != seen)
        return false;
    std::string bytes = answer + std::string(opening);
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < static_cast<ssize_t>(answer.size())) {
        // A connection with no room for a few hundred bytes: the caller's
        // process cannot finish an answer it never made.
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    sent = static_cast<uint64_t>(n) - answer.size();
    return true;
}

// Woken when a prepared process's socket has room again, while callers
// wait for it.
void Listener::update_room(int control, bool watching)
{
    auto found = prepared_.find(control);
    if (found == prepared_.end() || found->second.wants_room() == watching)
        return;
    rewatch(control, EPOLLIN | (found->second.wants_room() ? static_cast<uint32_t>(EPOLLOUT) : 0u), Tag::prepared);
}

void Listener::retire_prepared(int control)
{
    auto found = prepared_.find(control);
    if (found == prepared_.end() || found->second.retiring())
        return;
    if (current_prepared_ == control)
        current_prepared_ = -1;
    bool watching = found->second.wants_room();
    found->second.retire();
    update_room(control, watching);
}

void Listener::drain_prepared()
{
    std::vector<int> controls;
    for (auto& [control, link] : prepared_)
        controls.push_back(control);
    for (int control : controls)
        on_prepared(control);
}

void Listener::on_prepared(int control)
{
    for (;;) {
        auto found = prepared_.find(control);
        if (found == prepared_.end())
            return;
        PreparedLink& link = found->second;
        Received received = link.receive();
        if (received.result == Received::Result::none) {
            bool watching = link.wants_room();
            link.send_waiting();
            update_room(control, watching);
            resume_accepting();  // the connections sent are closed here
            return;
        }
        if (received.result == Received::Result::closed) {
            prepared_gone(control);
            return;
        }
        ProcessBody process{};
        if (received.type != MessageType::ready && !body_of(received, process))
            continue;
        Session session;
        switch (received.type) {
        case MessageType::ready:
            link.mark_ready();
            if (link.again())
                log("the menu is prepared for callers again");
            if (control == current_prepared_)
                open_doors();
            break;
        case MessageType::started:
            if (!link.take_handed(process.node, session))
                break;
            sessions_[process.pid] = std::move(session);
            if (terms_ > 1)
                ::kill(process.pid, SIGTERM);  // started after the calls were told to end
            break;
        case MessageType::not_started:
            if (link.take_handed(process.node, session))
                end_unstarted(session, Ending::failed, std::string("fork: ") + std::strerror(process.status));
            break;
        case MessageType::ended:
            drain_reports();
            end_session(process.pid, process.status);
            break;
        default:
            break;
        }
    }
}

void Listener::prepared_gone(int control)
{
    auto found = prepared_.find(control);
    bool was_ready = found->second.ready();
    // Callers sent to it whose processes it never started: their
    // connections went with it.
    for (auto& [node, session] : found->second.gone())
        end_unstarted(session, Ending::failed, "the prepared menu ended before the caller's process started");
    unwatch(control);
    prepared_.erase(found);
    if (current_prepared_ != control)
        return;
    current_prepared_ = -1;
    if (was_ready && prepared_restarts_ < MOST_RESTARTS && terms_ == 0) {
        ++prepared_restarts_;
        start_prepared(true);
        return;
    }
    log("the menu could not be made ready for callers: each caller's process starts it afresh");
    open_doors();
}

}  // namespace lightbar::serve
