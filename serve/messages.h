// Every message between the processes of `lightbar serve` (the lifecycle
// table in serve/listener.h names the channels): one header, one type of
// message each, one protocol version.  A message is the header and its
// type's body, sent whole: one packet on a SOCK_SEQPACKET or SOCK_DGRAM
// socket, or the whole of what the check's child writes to its pipe.  A
// caller's connection or a file travels beside a message (SCM_RIGHTS)
// where its type says so.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace lightbar::serve {

// Raised whenever a body changes: the processes of one generation are of
// one binary, so a message of another version is a fault, and is dropped.
constexpr uint8_t PROTOCOL_VERSION = 6;

enum class MessageType : uint8_t {
    call = 1,     // listener -> prepared: a caller, its connection passed along (CallBody)
    ready,        // prepared -> listener: waiting for callers, the first paint's file passed along (no body):
                  // its telnet form's length (8 bytes), that form, then the WebSocket's
    started,      // prepared -> listener: a caller's process forked (ProcessBody)
    not_started,  // prepared -> listener: ... or not, `status` its errno (ProcessBody)
    ended,        // prepared -> listener: a caller's process ended, `status` its wait status (ProcessBody)
    report,       // caller's process -> listener: how the call ended, just before it exits (ReportBody)
    verdict,      // check's child -> listener: why the configuration does not serve, "" when it does (text)
    activity,     // caller's process -> listener: a key, a door started or the menu again (ActivityBody)
    list,         // `lightbar nodes` -> listener: the nodes, please (no body)
    hang_up,      // `lightbar nodes` -> listener: end the call on a node (HangUpBody)
    nodes,        // listener -> `lightbar nodes`: its answer, lines of text (text)
    refused,      // listener -> `lightbar nodes`: why the request cannot be done, one line (text)
};

struct MessageHeader {
    uint8_t version = PROTOCOL_VERSION;
    MessageType type;
    uint16_t length;  // of the body that follows
};

struct CallBody {
    int32_t node;
    uint16_t port;
    uint64_t sent;  // how much of the first paint the listener has already sent the caller
    uint8_t transport;  // a Transport
    char address[64];
    uint8_t from_balancer;  // 1: the caller came through a balancer (serve::Caller::from_balancer)
    uint8_t upgraded;       // 1: a web caller whose WebSocket the listener opened (serve::Caller::upgraded)
};

struct ProcessBody {
    int32_t node;    // started, not_started: the caller's line
    int32_t pid;     // started, ended
    int32_t status;  // not_started: the errno; ended: the wait status
};

constexpr size_t KEY_BYTES = 16;
constexpr size_t NOTE_BYTES = 120;

struct ReportBody {
    int32_t pid;
    uint8_t ending;  // a calls::Ending
    uint8_t key_length;
    char key[KEY_BYTES];  // with a chosen ending: the keys handed back (the first KEY_BYTES)
    uint8_t note_length;
    char note[NOTE_BYTES];  // what else went wrong in the call (calls::CallEnd::note, its first NOTE_BYTES)
};

struct ActivityBody {
    int32_t pid;       // the caller's process
    uint8_t activity;  // a session::Activity
    int32_t door;      // with a door: its first process
};

struct HangUpBody {
    int32_t node;
};

// The most a verdict's text holds.
constexpr size_t VERDICT_BYTES = 4096;

// Sends one message of `type` with `length` bytes of `body`, with
// `passed` alongside when it is not -1 (then without waiting: false when
// the socket has no room).  False when it is not sent whole.
bool send_message(int fd, MessageType type, const void* body, size_t length, int passed = -1);
// ... without waiting, whatever the socket's mode: false when it has no room.
bool send_message_now(int fd, MessageType type, const void* body, size_t length);
// ... a body struct of its type.
template <typename Body, typename = std::enable_if_t<std::is_class_v<Body>>>
bool send_message(int fd, MessageType type, const Body& body, int passed = -1)
{
    return send_message(fd, type, &body, sizeof body, passed);
}

// The longest body a message on a socket has.
constexpr size_t MOST_BODY = 256;

// One message received without waiting (in place: a prepared process
// takes callers in without touching memory it shares with their processes).
struct Received {
    enum class Result { message, none, closed } result = Result::none;
    MessageType type{};
    uint16_t length = 0;  // of the body
    char body[MOST_BODY];
    int passed = -1;  // what travelled beside it (close-on-exec), or -1
};
// `closed`: the other side has gone (or the socket failed); `none`: nothing
// waits, or what came was no message of this version (dropped).
Received receive_message(int fd);

// The body of `received` as `Body`; false when its length is not Body's.
template <typename Body>
bool body_of(const Received& received, Body& body)
{
    if (received.length != sizeof body)
        return false;
    __builtin_memcpy(&body, received.body, sizeof body);
    return true;
}

// The bytes of one message of `type`: for a stream (the check's pipe).
std::string message_bytes(MessageType type, const std::string& body);
// The body of the one message of `type` that `bytes` hold; false when
// they hold none.
bool parse_message(const std::string& bytes, MessageType type, std::string& body);

}  // namespace lightbar::serve
