// The telnet side of a connection: what the caller's client sends is split
// into the caller's keys and protocol (commands, option negotiation,
// sub-negotiation), and what the menu paints is encoded for the wire.
//
// Parsing and option negotiation are libtelnet's (RFC 854 framing, RFC 1143
// negotiation without loops).  This layer adds what the library leaves to
// its user: the end-of-line rules of the network virtual terminal and the
// record of which options are in force.
//
// No input/output happens here: bytes go in through receive() and encode(),
// and the bytes for the wire collect in outgoing() until taken.  That keeps
// it usable from any poll loop and from the fuzzer.
#pragma once

#include <string>
#include <string_view>

#include "remote/protocol_session.h"

struct telnet_t;
union telnet_event_t;

namespace lightbar::remote {

class TelnetSession : public ProtocolSession {
public:
    // `terminal`: the session also takes the client's window size (NAWS)
    // and terminal type (TERMINAL-TYPE), for a program on a terminal of
    // its own; the menu's session refuses both.
    explicit TelnetSession(bool terminal = false);
    ~TelnetSession() override;
    TelnetSession(const TelnetSession&) = delete;
    TelnetSession& operator=(const TelnetSession&) = delete;

    // Queues the opening negotiation: the server echoes, go-ahead is
    // suppressed both ways, which puts the client in character-at-a-time mode.
    void open() override;

    // Takes bytes as they came off the connection, in pieces of any size.
    // The caller's keys are appended to `keys`: an escaped IAC as the byte
    // 255, CR NUL and CR LF as one CR (unless the client sends in binary
    // mode), and never a byte of protocol.  Answers to the client's
    // negotiation collect in outgoing().
    void receive(std::string_view bytes, std::string& keys) override;

    // Encodes output of the menu for the wire, appended to outgoing(): IAC
    // doubled, a CR not followed by LF sent as CR NUL unless this side sends
    // in binary mode, every other byte unchanged.
    void encode(std::string_view bytes) override;

    std::string& outgoing() override { return outgoing_; }

    // Options in force, as negotiated.
    bool sending_binary() const { return sending_binary_; }    // we WILL BINARY, agreed
    bool receiving_binary() const { return receiving_binary_; }  // the client WILL BINARY, agreed
    bool echoing() const { return echoing_; }
    // The client broke the protocol (a compressed stream it was never
    // offered, a malformed sub-negotiation, a stream the library reports as
    // faulty): the connection is to be dropped; no key after the fault is
    // taken.
    bool broken() const override { return broken_; }

    // With `terminal`: asks the client for its window size (NAWS) and
    // terminal type (TERMINAL-TYPE); what it tells is in terminal().  A
    // type is settled once told, or refused after it was on (libtelnet
    // reports no refusal of an option asked for); so is a size.
    void ask_terminal() override;
    CallerTerminal terminal() const override { return terminal_; }

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void event(telnet_event_t& event);
    void data(std::string_view bytes);
    void encode_runs(std::string_view bytes);

    telnet_t* telnet_ = nullptr;
    std::string outgoing_;
    std::string* keys_ = nullptr;  // where receive() puts the keys, during the call
    bool after_cr_ = false;  // the last key byte was a CR: a NUL or LF after it belongs to it
    bool sending_binary_ = false;
    bool receiving_binary_ = false;
    bool echoing_ = false;
    bool broken_ = false;
    bool encoding_ = false;  // inside encode(): what the library sends is our output
    CallerTerminal terminal_;
};

}  // namespace lightbar::remote
