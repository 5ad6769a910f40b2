// One caller's connection, as the host's output and key source: what the
// menu paints goes to the caller (telnet-encoded or raw) in one write per
// pass, and the caller's keys come back paced as on a terminal, with the
// sysop's console beside them.
//
// Keys: the caller's pass through the key dialects of real terminals, as on
// an interactive terminal, which hold a sequence until it is complete: an
// arrow whose bytes arrive apart still decodes, and a lone ESC is handed
// over once its wait has passed, the menu's own wait after it then paced as
// on a terminal (PollPacer), so that it comes back in about 140 ms.  Every
// other empty poll blocks until something arrives or a deadline of the
// session falls due: a session that waits for its caller never wakes.
//
// Ways out, each a hang-up of the run: the caller closes the connection
// (noticed at once), a write stays blocked for the write timeout, no key
// comes for the idle time, the caller's minutes run out (these two with one
// line to the caller first), or a signal is caught.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "session/console_keys.h"
#include "remote/telnet.h"
#include "session/key_dialects.h"
#include "terminal/key_sources.h"

namespace lightbar::remote {

using Clock = std::chrono::steady_clock;

enum class Protocol {
    telnet,  // the caller's client speaks telnet
    raw,     // bytes as they are (a serial line, a terminal)
};

struct SessionLimits {
    std::chrono::milliseconds write_timeout{30000};
    std::optional<std::chrono::milliseconds> idle_timeout;  // none: wait for ever
    std::optional<Clock::time_point> time_up;               // the caller's time runs out
};

// Why a session ended other than by the menu's choice.
enum class HangUpReason {
    none,
    closed,       // the caller closed the connection, or it failed
    write_timeout,
    idle,
    time_up,
    protocol,     // the client broke the telnet protocol
    signal,
};

class Connection : public Output, public KeySource {
public:
    // Reads from `in` and writes to `out` (one socket may be both); they
    // stay open and owned by the caller.
    Connection(int in, int out, Protocol protocol, const SessionLimits& limits);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The sysop's console: it sees what the caller sees, and its keys reach
    // the menu.  `fd` is a terminal in raw mode, owned by the caller.
    void add_console(int fd) { console_fd_ = fd; }
    // A copy of what the menu paints, unencoded.
    void add_copy(int fd) { copy_fds_.push_back(fd); }
    // `wake_fd` becomes readable when a caught signal needs attention; the
    // poll then calls `attend`, which says whether the run is to end.
    void wake_on(int wake_fd, std::function<bool()> attend)
    {
        wake_fd_ = wake_fd;
        attend_ = std::move(attend);
    }

    // Sends the opening negotiation (telnet only) with the first flush.
    void open();

    void write(std::string_view bytes) override;
    void flush() override;
    Poll poll() override;

    HangUpReason hang_up_reason() const { return reason_; }
    // The errno of the first failed write to a copy, or 0.
    int copy_error() const { return copy_error_; }
    const TelnetSession& telnet() const { return telnet_; }

private:
    Poll key();
    // Waits until input arrives, a signal needs attention or `deadline`
    // (none: no limit) passes, and takes in what came.
    void wait_for_input(std::optional<Clock::time_point> deadline);
    void give_up_console_sequence();
    void read_caller();
    void read_console();
    // Sends wire_ to the caller, waiting at most the write timeout.
    void send_wire();
    void end(HangUpReason reason, const std::string& farewell = {});
    std::optional<Clock::time_point> next_deadline() const;
    // Drains the wake descriptor and attends to the signal; false when the
    // run is to end.
    bool attended();
    // Takes the caller's keys through the key dialects into the queue.
    void arrived(std::string_view keys, Clock::time_point now);
    void queue_characters(std::string_view characters, Clock::time_point arrived);
    std::optional<Clock::time_point> pacing_deadline() const;

    int in_, out_;
    Protocol protocol_;
    SessionLimits limits_;
    TelnetSession telnet_;
    terminal::PollPacer pacer_;
    session::KeyDialects dialects_{terminal::PollPacer::ESC_WAIT};
    Clock::time_point queue_arrived_{};  // when the queued keys arrived
    Clock::time_point last_key_;
    bool escape_handed_over_ = false;  // the last key polled was ESC
    int console_fd_ = -1;
    session::ConsoleKeyDecoder console_decoder_;
    std::optional<Clock::time_point> console_give_up_;
    std::vector<int> copy_fds_;
    int copy_error_ = 0;
    int wake_fd_ = -1;
    std::function<bool()> attend_;
    std::string pending_;  // what the menu painted since the last flush
    std::string wire_;     // bytes for the caller, encoded
    // Keys not yet polled, the caller's and the console's in the order they
    // came: a plain character, or an extended key from the console.
    std::vector<session::ConsoleKey> queue_;
    size_t next_ = 0;
    bool is_socket_ = false;
    int owned_out_ = -1;  // the caller's descriptor opened afresh for writes, non-blocking
    HangUpReason reason_ = HangUpReason::none;
};

}  // namespace lightbar::remote
