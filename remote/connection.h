// A caller's connection: the descriptors, the transport's protocol session
// (remote/protocol_session.h) and the writes to the caller, between the
// connection and the session's two directions.  The keys (session/
// session_keys.h) read through it, the output (remote/caller_output.h)
// sends through it; neither knows the other nor the transport.  A write
// that stays blocked for the write timeout, or fails, ends the session, as
// does a caller that breaks the protocol.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "remote/protocol_session.h"
#include "session/event_loop.h"
#include "session/session_keys.h"

namespace lightbar::remote {

enum class Protocol {
    telnet,  // the caller's client speaks telnet
    web,     // a browser: the page, then a WebSocket
    raw,     // bytes as they are (a serial line, a terminal)
    ssh,     // the caller's client speaks SSH (remote/ssh_session.h)
};

struct WebSetup;

class Connection : public session::InputDecoder {
public:
    // Writes to `out` (it stays open and owned by the caller) through
    // `loop`, at most `write_timeout` blocked.  A web connection serves
    // `web`, which outlives it.
    Connection(int out, Protocol protocol, session::EventLoop& loop, std::chrono::milliseconds write_timeout,
               const WebSetup* web = nullptr);
    // The same, speaking `protocol`.
    Connection(int out, std::unique_ptr<ProtocolSession> protocol, session::EventLoop& loop,
               std::chrono::milliseconds write_timeout);
    // The same, speaking `protocol`, which outlives the connection: a
    // session of a whole call, opened by its owner, spoken by each run of
    // the call in turn.
    Connection(int out, ProtocolSession& protocol, session::EventLoop& loop, std::chrono::milliseconds write_timeout);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues the protocol's opening, sent with the next send.
    void open() { protocol_->open(); }
    // The caller's bytes come in on `in` (a protocol that waits for the
    // caller's leave to send reads them while it waits).
    void read_from(int in) { in_ = in; }
    // Called when the caller's screen changed size.
    void on_resize(std::function<void()> resized) { resized_ = std::move(resized); }
    ProtocolSession& protocol() { return *protocol_; }

    // Until the protocol has the caller logged in, `deadline` at the
    // latest: the caller's bytes are taken in and answered.  False when the
    // caller went, broke the protocol, a signal ended the wait or the
    // deadline passed (`why` says which).
    bool log_in(session::Clock::time_point deadline, std::string& why);
    // Ends the session in the protocol with the run's exit `status` and
    // waits, at most `grace`, for the caller to answer the end.
    void finish(int status, std::chrono::milliseconds grace);
    // What is sent from now on is kept, not sent, until release(): for a
    // session prepared before its caller arrived.
    void hold() { holding_ = true; }
    // What was kept, encoded for the wire, and as the menu sent it.
    const std::string& held() const { return held_; }
    const std::string& held_raw() const { return held_raw_; }
    // From now on the connection speaks `protocol` (which outlives it, as
    // above); what was kept is kept as the new protocol encodes it.  For a
    // session prepared before it knew how its caller speaks.
    void speak(ProtocolSession& protocol);
    // Sends what was kept but its first `already_sent` bytes (which went
    // another way), and all after it as it is sent.
    void release(size_t already_sent = 0);

    // At a steady interval: the protocol may give up on its caller, or ask
    // whether it is still there.
    void tick();

    // Sends `output` of the menu, encoded, with what the protocol has to
    // say; nothing once the session has ended.
    void send(std::string_view output);

    // The caller's bytes: the keys go on, answers to the protocol go out at
    // once, the last ones too; false when the caller broke the protocol.
    // A protocol done with the connection ends the session as closed.
    bool decode(std::string_view read, std::string& keys) override;

private:
    // Reads what the caller sent into the protocol, keys kept for decode();
    // false when the connection ended.
    bool take_in(std::string& keys);
    // Waits, at most the write timeout, until the protocol may send what it
    // kept back.
    void wait_for_room();
    // Sends what the protocol has to say; a protocol that broke or is done
    // ends the session.  False when the caller broke it.
    bool settle();

    int out_;
    int in_ = -1;
    std::function<void()> resized_;
    std::string early_keys_;  // keys that came in while a write waited
    bool is_socket_ = false;
    int owned_out_ = -1;  // the caller's descriptor opened afresh for writes, non-blocking
    std::unique_ptr<ProtocolSession> owned_;  // the protocol, unless a call's
    ProtocolSession* protocol_;
    session::EventLoop& loop_;
    std::chrono::milliseconds write_timeout_;
    bool holding_ = false;
    std::string held_;      // encoded, kept back until release()
    std::string held_raw_;  // the same, as the menu sent it
};

}  // namespace lightbar::remote
