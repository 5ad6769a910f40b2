// What the menu paints, sent to a caller who is not at this machine's
// terminal: telnet-encoded or raw, in one write per pass, with a copy to the
// sysop's console and to files; and the telnet side of the caller's input.
// A write that stays blocked for the write timeout, or fails, ends the
// session (session/session_keys.h), as does a client that breaks the
// protocol.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "remote/telnet.h"
#include "session/event_loop.h"
#include "session/session_keys.h"

namespace lightbar::remote {

enum class Protocol {
    telnet,  // the caller's client speaks telnet
    raw,     // bytes as they are (a serial line, a terminal)
};

class CallerOutput : public Output {
public:
    // Writes to `out` (it stays open and owned by the caller) through
    // `loop`, at most `write_timeout` blocked; a failure ends `keys`.
    CallerOutput(int out, Protocol protocol, session::EventLoop& loop, session::SessionKeys& keys,
                 std::chrono::milliseconds write_timeout);
    ~CallerOutput() override;
    CallerOutput(const CallerOutput&) = delete;
    CallerOutput& operator=(const CallerOutput&) = delete;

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

    // Sends the opening negotiation (telnet only) with the first flush.
    void open();
    // What is flushed from now on is kept, not sent, until release(): for a
    // session prepared before its caller arrived.
    void hold() { holding_ = true; }
    // What was kept, encoded for the wire.
    const std::string& held() const { return held_; }
    // Sends what was kept but its first `already_sent` bytes (which went
    // another way), and all after it as it is flushed.
    void release(size_t already_sent = 0);

    void write(std::string_view bytes) override { pending_.append(bytes); }
    void flush() override;

    // The caller's telnet side: what its client sends, split into keys.
    TelnetSession& telnet() { return telnet_; }
    // The errno of the first failed write to a copy, or 0.
    int copy_error() const { return copy_error_; }

private:
    int out_;
    bool is_socket_ = false;
    int owned_out_ = -1;  // the caller's descriptor opened afresh for writes, non-blocking
    Protocol protocol_;
    session::EventLoop& loop_;
    session::SessionKeys& keys_;
    std::chrono::milliseconds write_timeout_;
    TelnetSession telnet_;
    int console_fd_ = -1;
    std::function<void()> console_lost_;
    std::vector<int> copy_fds_;
    int copy_error_ = 0;
    std::string pending_;  // what the menu painted since the last flush
    std::string wire_;     // bytes for the caller, encoded
    bool holding_ = false;
    std::string held_;     // encoded, kept back until release()
};

// The caller's input through the telnet layer: the keys go on, answers to
// the client's negotiation go out at once.
class TelnetInput : public session::InputDecoder {
public:
    explicit TelnetInput(CallerOutput& output) : output_(output) {}
    bool decode(std::string_view read, std::string& keys) override;

private:
    CallerOutput& output_;
};

// The one line a caller gets when the session ends for lack of a key
// (after `idle_seconds`, as given) or of time: sent after the closing frame,
// on the line below the menus and the art, in the rendition it reset.
std::string farewell(session::SessionEnd reason, double idle_seconds);

}  // namespace lightbar::remote
