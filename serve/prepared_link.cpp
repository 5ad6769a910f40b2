/*
 * Queues callers for one prepared process and tracks each in two places: its connection until the
 * socket takes it, and its Session, by node, until the process answers or is gone. Handing over
 * and retiring both go through send_waiting, so callers leave in the order they came and the
 * channel is shut after the last. The link owns its channel and the queued connections.
 */
#include "serve/prepared_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "terminal/outputs.h"

namespace lightbar::serve {

PreparedLink::PreparedLink(PreparedLink&& other) noexcept
    : pid_(other.pid_),
      control_(other.control_),
      again_(other.again_),
      ready_(other.ready_),
      retiring_(other.retiring_),
      opening_(std::move(other.opening_)),
      web_opening_(std::move(other.web_opening_)),
      waiting_(std::move(other.waiting_)),
      handed_(std::move(other.handed_))
{
    // The moved-from link is still destroyed: it must hold no descriptor, or it would close those
    // the new one uses.
    other.control_ = -1;
    other.waiting_.clear();
}

PreparedLink::~PreparedLink()
{
    for (auto& [connection, call] : waiting_)
        ::close(connection);
    if (control_ >= 0)
        ::close(control_);
}

void PreparedLink::hand(int connection, const Session& session, uint64_t sent)
{
    CallBody call{};
    call.node = session.caller.node;
    call.port = session.caller.port;
    call.sent = sent;
    call.transport = static_cast<uint8_t>(session.caller.transport);
    call.from_balancer = session.caller.from_balancer ? 1 : 0;
    call.upgraded = session.caller.upgraded ? 1 : 0;
    // Cuts a longer address to 63 characters and always ends it with a NUL.
    std::snprintf(call.address, sizeof call.address, "%s", session.caller.address.c_str());
    // Recorded before the sending, so gone() also returns callers that never left the queue.
    handed_[session.caller.node] = session;
    waiting_.push_back({connection, call});
    send_waiting();
}

void PreparedLink::send_waiting()
{
    while (!waiting_.empty()) {
        auto& [connection, call] = waiting_.front();
        // Its socket full, or too many connections on their way: what it
        // takes in next makes room.
        if (!send_message(control_, MessageType::call, call, connection))
            break;
        ::close(connection);
        // The sent packet holds the connection open by itself. Popping comes last, as `connection`
        // refers into this entry.
        waiting_.pop_front();
    }
    if (waiting_.empty() && retiring_)
        ::shutdown(control_, SHUT_WR);  // it reads the callers sent so far, then the end, and ends
}

void PreparedLink::retire()
{
    if (retiring_)
        return;
    retiring_ = true;
    send_waiting();
}

Received PreparedLink::receive()
{
    Received received = receive_message(control_);
    if (received.result == Received::Result::message && received.type == MessageType::ready &&
        received.passed >= 0)
        // The file of the first paint, read from its start: the telnet
        // caller's opening (after its length), then the web caller's.
        if (terminal::read_fully(received.passed, opening_) != 0 || !split_openings())
            opening_.clear();
    // No message leaves here with an open descriptor, whatever its type.
    if (received.passed >= 0) {
        ::close(received.passed);
        received.passed = -1;
    }
    return received;
}

bool PreparedLink::split_openings()
{
    uint64_t telnet = 0;
    if (opening_.size() < sizeof telnet)
        return false;
    std::memcpy(&telnet, opening_.data(), sizeof telnet);
    // Subtracting on this side cannot wrap, while adding 8 to a huge `telnet` could.
    if (telnet > opening_.size() - sizeof telnet)
        return false;
    // Cut before opening_ is overwritten. In a 16-byte file with `telnet` 5, the telnet part is
    // bytes 8 to 12 and the web part the last 3.
    web_opening_ = opening_.substr(sizeof telnet + telnet);
    opening_ = opening_.substr(sizeof telnet, telnet);
    return true;
}

bool PreparedLink::take_handed(int node, Session& session)
{
    auto found = handed_.find(node);
    if (found == handed_.end())
        return false;
    session = std::move(found->second);
    handed_.erase(found);
    return true;
}

std::unordered_map<int, Session> PreparedLink::gone()
{
    for (auto& [connection, call] : waiting_)
        ::close(connection);
    // Emptied so that the destructor does not close the same numbers again, which may be in use
    // anew by then.
    waiting_.clear();
    return std::move(handed_);
}

}  // namespace lightbar::serve
