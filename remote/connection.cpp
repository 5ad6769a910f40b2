#include "remote/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include "remote/telnet.h"
#include "remote/web.h"
#include "terminal/outputs.h"

namespace lightbar::remote {

Connection::Connection(int out, Protocol protocol, session::EventLoop& loop, std::chrono::milliseconds write_timeout,
                       const WebSetup* web)
    : out_(out), loop_(loop), write_timeout_(write_timeout)
{
    if (protocol == Protocol::telnet)
        protocol_ = std::make_unique<TelnetSession>();
    else if (protocol == Protocol::web && web)
        protocol_ = std::make_unique<WebSession>(*web);
    else
        protocol_ = std::make_unique<RawSession>();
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
        wire.clear();
        return;
    }
    if (loop_.end_reason() == session::SessionEnd::none && !wire.empty()) {
        int error = 0;
        switch (loop_.send(out_, is_socket_, wire, write_timeout_, error)) {
        case session::EventLoop::Sent::all: break;
        case session::EventLoop::Sent::timed_out: loop_.end(session::SessionEnd::write_timeout); break;
        case session::EventLoop::Sent::ending: loop_.end(session::SessionEnd::signal); break;
        case session::EventLoop::Sent::failed: loop_.end(session::SessionEnd::closed); break;
        }
    }
    wire.clear();
}

void Connection::release(size_t already_sent)
{
    holding_ = false;
    // What was kept is left untouched when it has all gone (in a process
    // forked from the one that kept it, its pages stay shared).
    if (already_sent < held_.size()) {
        protocol_->outgoing().insert(0, held_, already_sent);
        std::string().swap(held_);
    }
    send({});
}

void Connection::close()
{
    protocol_->close();
    send({});
}

void Connection::tick()
{
    protocol_->tick();
    settle();
}

bool Connection::decode(std::string_view read, std::string& keys)
{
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
    if (protocol_->finished())
        loop_.end(session::SessionEnd::closed);
    return true;
}

}  // namespace lightbar::remote
