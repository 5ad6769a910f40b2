// The listener's control socket: `lightbar nodes` asks for the nodes and
// what each call is doing, or for a call to end; the calls' processes tell
// what they do on the reports' socket.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "serve/control.h"
#include "serve/listener_process.h"
#include "session/activity.h"

namespace lightbar::serve {
namespace {

// Connections to the control socket open at once; more are closed unanswered.
constexpr size_t MOST_CONTROL_CLIENTS = 16;

// A colon in the address marks it as IPv6, which is bracketed so that the port can be told apart:
// "::1" with port 2323 becomes "[::1]:2323".
std::string peer_text(const Caller& caller)
{
    bool v6 = caller.address.find(':') != std::string::npos;
    return (v6 ? "[" + caller.address + "]" : caller.address) + ":" + std::to_string(caller.port);
}

}  // namespace

// Returns "" both when the socket is open and when none is asked for; any other text is the reason
// the open failed.
std::string Listener::open_control_socket()
{
    if (options_.control.empty())
        return "";
    std::string error;
    control_ = open_control(options_.control, error);
    return control_ < 0 ? "--control " + error : "";
}

// Takes in every waiting connection and ends only when accept4 fails, so control_ has to be
// non-blocking or the listener would wait here.
void Listener::accept_control()
{
    for (;;) {
        int fd = ::accept4(control_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // With 16 open, the 17th is accepted and closed at once, so its client sees an end instead
        // of waiting in the backlog.
        if (control_clients_.size() >= MOST_CONTROL_CLIENTS) {
            ::close(fd);
            continue;
        }
        control_clients_.insert(fd);
        // EPOLLRDHUP also wakes the loop for a client that closes without asking anything, so that
        // its place is freed.
        watch(fd, EPOLLIN | EPOLLRDHUP, Tag::control_client);
    }
}

// The descriptor is unwatched while it is still open, since its number can be given to a new
// connection once closed. Erasing it makes room under the limit.
void Listener::end_control_client(int fd)
{
    unwatch(fd);
    ::close(fd);
    control_clients_.erase(fd);
}

// One request, its answer, and the connection closed.
void Listener::answer_control(int fd)
{
    // Woken, the connection holds its request, or something that is none,
    // or has closed: either way it is answered (or not) and closed.
    Received received = receive_message(fd);
    // No request here uses a passed descriptor; left open, it would stay with the listener.
    if (received.passed >= 0)
        ::close(received.passed);
    if (received.result == Received::Result::message) {
        HangUpBody hang{};
        if (received.type == MessageType::list && received.length == 0) {
            std::string table = nodes_text();
            // A table longer than 65535 bytes is cut there.
            send_message_now(fd, MessageType::nodes, table.data(), std::min<size_t>(table.size(), 65535));
        } else if (received.type == MessageType::hang_up && body_of(received, hang)) {
            // An empty result means the signal was sent; the message type then tells the client
            // success (nodes) from failure (refused).
            std::string why = hang_up(hang.node);
            std::string answer = why.empty() ? "hung up node " + std::to_string(hang.node) + "\n" : why;
            send_message_now(fd, why.empty() ? MessageType::nodes : MessageType::refused, answer.data(),
                             answer.size());
        }
    }
    end_control_client(fd);
}

// The first report of a process makes its entry, whether or not sessions_ has that process yet:
// reports and started messages come on different sockets. A key leaves the door as it is, so a
// caller typing in a door still shows there.
void Listener::note_activity(const ActivityBody& body)
{
    Doing& doing = doing_[body.pid];
    switch (static_cast<session::Activity>(body.activity)) {
    case session::Activity::key:
        doing.last_key = Clock::now();
        break;
    case session::Activity::door:
        doing.door = body.door;
        break;
    case session::Activity::menu:
        doing.door = 0;
        break;
    }
}

// Walks sessions_ and looks up doing_ by process id, so a call that has reported nothing yet is
// still listed, as in the menu.
std::string Listener::nodes_text() const
{
    Clock::time_point now = Clock::now();
    auto wall_now = std::chrono::system_clock::now();
    std::vector<std::pair<pid_t, const Session*>> on;
    for (const auto& [pid, session] : sessions_)
        on.emplace_back(pid, &session);
    std::sort(on.begin(), on.end(),
              [](const auto& a, const auto& b) { return a.second->caller.node < b.second->caller.node; });
    std::vector<NodeRow> rows;
    for (const auto& [pid, session] : on) {
        if (!session->logged)
            continue;  // a balancer's own check
        NodeRow row;
        row.node = session->caller.node;
        row.peer = peer_text(session->caller);
        // Only the elapsed time comes from Clock; taken off the wall clock it gives a calendar
        // time. A call 90 seconds old at 12:00:00 began at 11:58:30.
        auto began = wall_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(now - session->start);
        row.since = std::chrono::system_clock::to_time_t(began);
        // Idle time counts from the start until a key is reported: 60 seconds into a call it is 60
        // without a key, 5 if the last came 5 seconds ago.
        Clock::time_point last_key = session->start;
        row.state = "menu";
        auto doing = doing_.find(pid);
        if (doing != doing_.end()) {
            if (doing->second.last_key)
                last_key = std::max(last_key, *doing->second.last_key);
            if (doing->second.door > 0) {
                std::string command = door_command(doing->second.door);
                row.state = "door " + (command.empty() ? "starting" : command);
            }
        }
        row.idle = std::chrono::duration<double>(now - last_key).count();
        rows.push_back(row);
    }
    return node_table(rows);
}

// Finds only the nodes that nodes_text lists. The session stays in sessions_ after the signal, and
// is ended by the usual route once its process has gone.
std::string Listener::hang_up(int node)
{
    for (const auto& [pid, session] : sessions_) {
        if (session.caller.node != node || !session.logged)
            continue;
        log("node " + std::to_string(node) + " (" + peer_text(session.caller) + "): hung up by the sysop");
        ::kill(pid, SIGHUP);
        return "";
    }
    return "no caller on node " + std::to_string(node);
}

}  // namespace lightbar::serve
