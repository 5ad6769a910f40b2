// A transport's protocol between a caller's connection and the session's
// two directions, as a state machine that does no input/output: bytes off
// the connection go in and come out as the caller's keys, the menu's output
// goes in and comes out as the bytes to send.  The connection owns the
// descriptors and the session's loop the wait, so that every transport
// (telnet, the web, bytes as they are) has the same face and
// the key and output paths never know which one carries them.
#pragma once

#include <string>
#include <string_view>

namespace lightbar::remote {

// What the caller's client has told of its terminal: its window and its
// type, as far as the protocol carries them.
struct CallerTerminal {
    int columns = 0, rows = 0;  // 0: not told
    unsigned resizes = 0;       // window sizes told so far
    std::string type;           // as told, "" until then
    // Told, or known never to come: nothing is waited for once both are.
    bool type_settled = false;
    bool size_settled = false;
};

class ProtocolSession {
public:
    virtual ~ProtocolSession() = default;

    // Queues what this side says first (an option negotiation, say).
    virtual void open() {}
    // Takes bytes as they came off the connection, in pieces of any size;
    // the caller's keys are appended to `keys`, never a byte of protocol.
    // What the protocol answers collects in outgoing().
    virtual void receive(std::string_view bytes, std::string& keys) = 0;
    // Encodes output of the menu for the wire, appended to outgoing().
    virtual void encode(std::string_view bytes) = 0;
    // The bytes for the wire, until taken.
    virtual std::string& outgoing() = 0;
    // The caller broke the protocol: the connection is to be dropped, after
    // what outgoing() holds is sent, and no key after the fault is taken.
    virtual bool broken() const { return false; }
    // The caller ended the session within the protocol (closed its
    // channel) while the connection stays up.
    virtual bool hung_up() const { return false; }
    // Output is kept back until the caller gives leave to send more (an
    // SSH window): the connection waits for the caller's bytes meanwhile.
    virtual bool waiting_for_room() const { return false; }
    // True once after the caller's screen changed size.
    virtual bool take_resized() { return false; }
    // Asks the client for its terminal's facts, for a protocol that asks
    // (the answers come in with the caller's bytes).
    virtual void ask_terminal() {}
    // What the client has told of its terminal; by default nothing, and
    // nothing is to come.
    virtual CallerTerminal terminal() const
    {
        CallerTerminal told;
        told.type_settled = told.size_settled = true;
        return told;
    }
    // The caller is in and may be sent the menu (always, but for a
    // protocol that logs in first).
    virtual bool logged_in() const { return true; }
    // Queues the end of the session, the run's exit `status` with it.
    virtual void close(int /*status*/) {}
    // The caller has answered the end, or needs not.
    virtual bool closed() const { return true; }
    // The protocol is done with the connection (an answer given, a close
    // agreed): it ends as a hang-up, after what outgoing() holds is sent.
    virtual bool finished() const { return false; }
    // Called at a steady interval: a protocol that has waited too long for
    // its caller ends the connection, or asks whether the caller is still
    // there, in outgoing().
    virtual void tick() {}
};

// Bytes as they are, both ways (a serial line, a terminal).
class RawSession : public ProtocolSession {
public:
    void receive(std::string_view bytes, std::string& keys) override { keys.append(bytes); }
    void encode(std::string_view bytes) override { outgoing_.append(bytes); }
    std::string& outgoing() override { return outgoing_; }

private:
    std::string outgoing_;
};

}  // namespace lightbar::remote
