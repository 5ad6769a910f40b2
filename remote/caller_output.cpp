#include "remote/caller_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/outputs.h"

namespace lightbar::remote {

CallerOutput::CallerOutput(int out, Protocol protocol, session::EventLoop& loop, session::SessionKeys& keys,
                           std::chrono::milliseconds write_timeout)
    : out_(out), protocol_(protocol), loop_(loop), keys_(keys), write_timeout_(write_timeout)
{
    struct stat info;
    is_socket_ = ::fstat(out_, &info) == 0 && S_ISSOCK(info.st_mode);
    if (!is_socket_) {
        // A terminal, serial line or pipe: writes must not block past the
        // timeout, so they go through a non-blocking descriptor of this
        // process's own.  The one it was given may share its flags with
        // another process (the board that started a door), which a run
        // that ends by a signal must not leave non-blocking.
        std::string own = "/proc/self/fd/" + std::to_string(out);
        int fd = ::open(own.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            out_ = owned_out_ = fd;
    }
}

CallerOutput::~CallerOutput()
{
    if (owned_out_ >= 0)
        ::close(owned_out_);
}

void CallerOutput::open()
{
    if (protocol_ == Protocol::telnet)
        telnet_.open();
}

void CallerOutput::flush()
{
    if (!pending_.empty()) {
        if (console_fd_ >= 0) {
            int error = 0;
            switch (loop_.send(console_fd_, false, pending_, write_timeout_, error)) {
            case session::EventLoop::Sent::all: break;
            case session::EventLoop::Sent::ending: keys_.end(session::SessionEnd::signal); break;
            case session::EventLoop::Sent::timed_out:
            case session::EventLoop::Sent::failed:
                console_fd_ = -1;
                if (console_lost_)
                    console_lost_();
                break;
            }
        }
        for (int& fd : copy_fds_) {
            if (fd < 0)
                continue;
            // A copy nobody takes in (a FIFO whose reader stopped) is given
            // up after the write timeout, as the caller would be.
            int error = 0;
            switch (loop_.send(fd, false, pending_, write_timeout_, error)) {
            case session::EventLoop::Sent::all: break;
            case session::EventLoop::Sent::ending: keys_.end(session::SessionEnd::signal); break;
            case session::EventLoop::Sent::timed_out: error = ETIMEDOUT; [[fallthrough]];
            case session::EventLoop::Sent::failed:
                if (copy_error_ == 0)
                    copy_error_ = error;
                fd = -1;
                break;
            }
        }
        if (protocol_ == Protocol::telnet)
            telnet_.encode(pending_);
        else
            wire_ += pending_;
        pending_.clear();
    }
    wire_ += telnet_.outgoing();
    telnet_.outgoing().clear();
    if (holding_) {
        held_ += wire_;
        wire_.clear();
        return;
    }
    if (keys_.end_reason() == session::SessionEnd::none) {
        int error = 0;
        switch (loop_.send(out_, is_socket_, wire_, write_timeout_, error)) {
        case session::EventLoop::Sent::all: break;
        case session::EventLoop::Sent::timed_out: keys_.end(session::SessionEnd::write_timeout); break;
        case session::EventLoop::Sent::ending: keys_.end(session::SessionEnd::signal); break;
        case session::EventLoop::Sent::failed: keys_.end(session::SessionEnd::closed); break;
        }
    }
    wire_.clear();
}

void CallerOutput::release(size_t already_sent)
{
    holding_ = false;
    // What was kept is left untouched when it has all gone (in a process
    // forked from the one that kept it, its pages stay shared).
    if (already_sent < held_.size()) {
        wire_.insert(0, held_, already_sent);
        std::string().swap(held_);
    }
    flush();
}

bool TelnetInput::decode(std::string_view read, std::string& keys)
{
    TelnetSession& telnet = output_.telnet();
    telnet.receive(read, keys);
    if (telnet.broken())
        return false;
    if (!telnet.outgoing().empty())
        output_.flush();  // answers to the client's negotiation go out at once
    return true;
}

std::string farewell(session::SessionEnd reason, double idle_seconds)
{
    if (reason == session::SessionEnd::time_up)
        return "Your time is up: the session is closed. Goodbye.\r\n";
    return "No key for " + session::seconds_text(idle_seconds) + ": the session is closed. Goodbye.\r\n";
}

}  // namespace lightbar::remote
