#include "remote/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "remote/telnet.h"
#include "remote/web.h"
#include "terminal/outputs.h"

namespace lightbar::remote {

namespace {

std::unique_ptr<ProtocolSession> session_of(Protocol protocol, const WebSetup* web)
{
    if (protocol == Protocol::telnet)
        return std::make_unique<TelnetSession>();
    if (protocol == Protocol::web && web)
        return std::make_unique<WebSession>(*web);
    return std::make_unique<RawSession>();
}

}  // namespace

Connection::Connection(int out, Protocol protocol, session::EventLoop& loop, std::chrono::milliseconds write_timeout,
                       const WebSetup* web)
    : Connection(out, session_of(protocol, web), loop, write_timeout)
{
}

Connection::Connection(int out, std::unique_ptr<ProtocolSession> protocol, session::EventLoop& loop,
                       std::chrono::milliseconds write_timeout)
    : Connection(out, *protocol, loop, write_timeout)
{
    owned_ = std::move(protocol);
}

Connection::Connection(int out, ProtocolSession& protocol, session::EventLoop& loop,
                       std::chrono::milliseconds write_timeout)
    : out_(out), protocol_(&protocol), loop_(loop), write_timeout_(write_timeout)
{
    struct stat info;
    is_socket_ = ::fstat(out_, &info) == 0 && S_ISSOCK(info.st_mode);
    if (!is_socket_) {
        // A terminal, serial line or pipe: writes must not block past the
        // timeout, so they go through a non-blocking descriptor of this
        // process's own.  The one it was given may share its flags with
        // another process (the board that started a door), which a run
        // that ends by a signal must not leave non-blocking.  A regular
        // file is written through the descriptor given, where it stands.
        int fd = terminal::own_nonblocking(out);
        if (fd >= 0)
            out_ = owned_out_ = fd;
    }
}

Connection::~Connection()
{
    if (owned_out_ >= 0)
        ::close(owned_out_);
}

void Connection::send(std::string_view output)
{
    if (!output.empty())
        protocol_->encode(output);
    std::string& wire = protocol_->outgoing();
    if (holding_) {
        held_ += wire;
        held_raw_ += output;
        wire.clear();
        return;
    }
    // Once the session has ended what is encoded stays for finish(): a
    // stream of numbered packets (SSH) loses none on its way to the end.
    if (loop_.end_reason() != session::SessionEnd::none)
        return;
    if (!wire.empty()) {
        int error = 0;
        switch (loop_.send(out_, is_socket_, wire, write_timeout_, error)) {
        case session::EventLoop::Sent::all: break;
        case session::EventLoop::Sent::timed_out: loop_.end(session::SessionEnd::write_timeout); break;
        case session::EventLoop::Sent::ending: loop_.end(session::SessionEnd::signal); break;
        case session::EventLoop::Sent::failed: loop_.end(session::SessionEnd::closed); break;
        }
    }
    wire.clear();
    if (protocol_->waiting_for_room() && loop_.end_reason() == session::SessionEnd::none)
        wait_for_room();
}

void Connection::wait_for_room()
{
    auto deadline = session::Clock::now() + write_timeout_;
    while (protocol_->waiting_for_room() && loop_.end_reason() == session::SessionEnd::none) {
        session::EventLoop::Ready ready = loop_.wait(deadline);
        if (ready.ending) {
            loop_.end(session::SessionEnd::signal);
            return;
        }
        if (ready.failed || (!ready.input && session::Clock::now() >= deadline)) {
            loop_.end(session::SessionEnd::write_timeout);
            return;
        }
        if (ready.input && !take_in(early_keys_))
            return;
    }
}

bool Connection::take_in(std::string& keys)
{
    char buffer[16384];
    ssize_t got = in_ >= 0 ? ::read(in_, buffer, sizeof buffer) : 0;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0) {
        loop_.end(session::SessionEnd::closed);
        return false;
    }
    if (!decode(std::string_view(buffer, static_cast<size_t>(got)), keys)) {
        loop_.end(session::SessionEnd::protocol);
        return false;
    }
    return true;
}

bool Connection::log_in(session::Clock::time_point deadline, std::string& why)
{
    std::string keys;
    send({});
    while (!protocol_->logged_in()) {
        if (loop_.end_reason() != session::SessionEnd::none) {
            why = "the caller went before logging in";
            return false;
        }
        // The client's next packet is answered at once: a delayed
        // acknowledgement against the client's Nagle stalls the exchange.
        if (is_socket_) {
            int on = 1;
            ::setsockopt(in_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        session::EventLoop::Ready ready = loop_.wait(deadline);
        if (ready.ending) {
            loop_.end(session::SessionEnd::signal);
            why = "a signal ended the login";
            return false;
        }
        if (ready.failed || (!ready.input && session::Clock::now() >= deadline)) {
            loop_.end(session::SessionEnd::idle);
            why = "the caller did not log in in time";
            return false;
        }
        if (ready.input && !take_in(keys)) {
            why = "the caller went before logging in";
            return false;
        }
    }
    return true;
}

void Connection::finish(int status, std::chrono::milliseconds grace)
{
    if (loop_.end_reason() == session::SessionEnd::protocol || loop_.end_reason() == session::SessionEnd::write_timeout)
        return;
    protocol_->close(status);
    std::string& wire = protocol_->outgoing();
    int error = 0;
    if (!wire.empty() && loop_.send(out_, is_socket_, wire, write_timeout_, error) != session::EventLoop::Sent::all)
        return;
    wire.clear();
    // The caller answers the end by closing its side; a client that is
    // dropped before then may report the connection as reset.
    auto deadline = session::Clock::now() + grace;
    std::string keys;
    while (!protocol_->closed() && in_ >= 0) {
        session::EventLoop::Ready ready = loop_.wait(deadline);
        if (ready.ending || ready.failed || (!ready.input && session::Clock::now() >= deadline))
            return;
        char buffer[16384];
        ssize_t got = ::read(in_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        protocol_->receive(std::string_view(buffer, static_cast<size_t>(got)), keys);
        if (!wire.empty())
            loop_.send(out_, is_socket_, wire, write_timeout_, error);
        wire.clear();
    }
}

void Connection::speak(ProtocolSession& protocol)
{
    owned_.reset();
    protocol_ = &protocol;
    held_.clear();
    protocol_->encode(held_raw_);
    held_ += protocol_->outgoing();
    protocol_->outgoing().clear();
}

void Connection::release(size_t already_sent)
{
    holding_ = false;
    std::string().swap(held_raw_);
    // What was kept is left untouched when it has all gone (in a process
    // forked from the one that kept it, its pages stay shared).
    if (already_sent < held_.size()) {
        protocol_->outgoing().insert(0, held_, already_sent);
        std::string().swap(held_);
    }
    send({});
}

void Connection::tick()
{
    protocol_->tick();
    settle();
}

bool Connection::decode(std::string_view read, std::string& keys)
{
    if (!early_keys_.empty() && &keys != &early_keys_) {
        keys += early_keys_;
        early_keys_.clear();
    }
    protocol_->receive(read, keys);
    return settle();
}

bool Connection::settle()
{
    if (!protocol_->outgoing().empty())
        send({});  // answers to the protocol go out at once, the last ones too
    if (protocol_->broken()) {
        loop_.end(session::SessionEnd::protocol);
        return false;
    }
    if (protocol_->hung_up() || protocol_->finished())
        loop_.end(session::SessionEnd::closed);
    else if (protocol_->take_resized() && resized_)
        resized_();
    return true;
}

}  // namespace lightbar::remote
