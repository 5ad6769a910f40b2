/*
 * Each flush hands the bytes gathered by write() to the console, then the copies, then the
 * caller's connection, and empties the buffer. A console or copy that fails drops out while the
 * session goes on; a signal during either write ends it through the loop.
 */
#include "remote/caller_output.h"

#include <cerrno>

#include "session/pacing.h"

namespace lightbar::remote {

void CallerOutput::flush()
{
    if (!pending_.empty()) {
        if (console_fd_ >= 0) {
            int error = 0;
            switch (loop_.send(console_fd_, false, pending_, write_timeout_, error)) {
            case session::EventLoop::Sent::all: break;
            case session::EventLoop::Sent::ending: loop_.end(session::SessionEnd::signal); break;
            case session::EventLoop::Sent::timed_out:
            case session::EventLoop::Sent::failed:
                // Cleared first, so later flushes skip the console and the callback is not
                // repeated.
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
            case session::EventLoop::Sent::ending: loop_.end(session::SessionEnd::signal); break;
            case session::EventLoop::Sent::timed_out: error = ETIMEDOUT; [[fallthrough]];
            case session::EventLoop::Sent::failed:
                if (copy_error_ == 0)
                    copy_error_ = error;
                // The slot stays as -1 and is skipped from now on; the descriptor is not closed
                // here.
                fd = -1;
                break;
            }
        }
    }
    // Runs even with nothing pending, since the protocol may have bytes of its own waiting.
    connection_.send(pending_);
    pending_.clear();
}

std::string farewell(session::SessionEnd reason, double idle_seconds)
{
    // Any reason but time_up gets the idle wording.
    if (reason == session::SessionEnd::time_up)
        return "Your time is up: the session is closed. Goodbye.\r\n";
    return "No key for " + session::seconds_text(idle_seconds) + ": the session is closed. Goodbye.\r\n";
}

}  // namespace lightbar::remote
