// What the menu paints, sent to a caller who is not at this machine's
// terminal: through the caller's connection (remote/connection.h), in one
// send per pass, with a copy to the sysop's console and to files.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "remote/connection.h"
#include "session/event_loop.h"

namespace lightbar::remote {

class CallerOutput : public Output {
public:
    // Sends through `connection`; the console and the copies are written
    // through `loop`, at most `write_timeout` blocked.
    CallerOutput(Connection& connection, session::EventLoop& loop, std::chrono::milliseconds write_timeout)
        : connection_(connection), loop_(loop), write_timeout_(write_timeout)
    {
    }

    // The sysop's console: it sees what the caller sees (a non-blocking
    // terminal in raw mode, owned by the caller).  A write to it that stays
    // blocked for the write timeout, or fails, is no failure of the session:
    // it goes on without the console, and `lost` is called once.
    void add_console(int fd, std::function<void()> lost)
    {
        console_fd_ = fd;
        console_lost_ = std::move(lost);
    }
    // A copy of what the menu paints, unencoded.
    void add_copy(int fd) { copy_fds_.push_back(fd); }

    void write(std::string_view bytes) override { pending_.append(bytes); }
    void flush() override;

    // The errno of the first failed write to a copy, or 0.
    int copy_error() const { return copy_error_; }

private:
    Connection& connection_;
    session::EventLoop& loop_;
    std::chrono::milliseconds write_timeout_;
    int console_fd_ = -1;
    std::function<void()> console_lost_;
    std::vector<int> copy_fds_;
    int copy_error_ = 0;
    std::string pending_;  // what the menu painted since the last flush
};

// The one line a caller gets when the session ends for lack of a key
// (after `idle_seconds`, as given) or of time: sent after the closing frame,
// on the line below the menus and the art, in the rendition it reset.
std::string farewell(session::SessionEnd reason, double idle_seconds);

}  // namespace lightbar::remote
