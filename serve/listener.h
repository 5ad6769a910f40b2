// The listener of `lightbar serve`: it accepts callers on its sockets and
// gives each a process of the caller's own that runs the session without
// exec, forked from a child that has made the session up to its first key
// poll (or, while there is none ready, from the listener itself).  It
// applies the limits (callers at once, callers from one address), reads
// the PROXY protocol header of connections from a balancer, keeps the
// configuration's bytes for the sessions, sends each caller the first
// paint the prepared child made, drops privileges after binding, and
// writes one line per caller when the caller has gone.  It never runs
// plug-in code itself: checks of the configuration, the prepared session
// and the sessions run in children.
//
// Life: one event loop (epoll) that never waits on a child or a caller and
// has no timer while it is idle.  SIGTERM (or SIGINT) stops accepting and
// lets the sessions finish; a second one sends SIGTERM to every session and
// waits for them.  SIGHUP reads the configuration again for the callers that
// come after (one that fails its check is refused and the one before kept).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/addresses.h"

namespace lightbar::serve {

// How a caller's call ended, as the listener logs it.  A session reports
// one of the first six; the listener itself finds the rest.
enum class Ending : uint8_t {
    chosen = 1,      // the caller chose an item: the key handed back
    cancelled,       // the caller left the menu (Esc, Ctrl+C, a quit key)
    hung_up,         // the caller closed the connection
    write_timeout,   // the caller stopped reading
    idle,            // no key from the caller for the idle limit
    protocol_error,  // the caller's bytes broke the protocol
    signal,          // the session's process was ended by a signal
    busy,            // every line, or every line one address may hold, was taken
    refused,         // the PROXY header was missing, malformed or not allowed
    failed,          // the session ended without saying how (its exit status is logged)
};

// "chosen", "cancelled", "hung up", ...: the ending's name in a log line.
const char* ending_name(Ending ending);

// What a session reports when it returns.  The caller's process sends it
// to the listener as one fixed-size datagram on a socket all sessions share
// (its process id, the ending, the key) just before it exits; the listener
// reads it when it reaps the process.  A process that dies of a signal is
// logged as Ending::signal, one that exits without a report as
// Ending::failed with its exit status.
struct SessionEnd {
    Ending ending = Ending::hung_up;
    std::string key;  // with Ending::chosen: the keystrokes handed back (at most 16 bytes are kept)
};

// Who is calling.
struct Caller {
    std::string address;  // the caller's real address as text (the PROXY header's, from a balancer)
    uint16_t port = 0;
    int node = 0;         // the line: 1 for the first, the lowest free one
};

// In a session prepared before its caller arrived: waits for the next
// caller, and returns in that caller's own new process (forked from the
// prepared one) the caller's connection, with `caller` filled in.  It
// returns only there: the prepared process itself ends in it.  `opening`
// is what the session has kept back for its caller (its first paint):
// `sent` tells how many of its first bytes have already gone to the
// caller, sent before the caller's process was forked.
using NextCaller = std::function<int(Caller& caller, std::string_view opening, size_t& sent)>;

struct ListenerOptions {
    std::vector<std::string> listen;  // "ADDR:PORT", "[ADDR6]:PORT"; none: the sockets systemd passes
    unsigned max_callers = 200;       // callers at once; the next one is told "all lines are busy"
    unsigned max_per_address = 4;     // callers at once from one real address
    unsigned ipv6_prefix = DEFAULT_IPV6_PREFIX;  // IPv6 callers are counted by their network of this many bits
    std::vector<std::string> proxy_from;  // "ADDR[/PREFIX]": connections from these start with a PROXY header
    double proxy_timeout = 5;         // seconds to read that header in
    std::string user;                 // the user to become after binding ("": stay, never as root)
    bool quiet = false;               // no log lines
    std::string syslog_socket;        // "": LIGHTBAR_SYSLOG_SOCKET, else /dev/log (when syslog is the place)
    // Callers' processes are forked from one that has made the session up
    // to its first key poll; false, or while there is none (at a change of
    // configuration), each is forked from the listener and starts afresh.
    bool prepared = true;
};

struct ListenerCallbacks {
    // In the listener, no plug-in code: the configuration's bytes.  False,
    // with `error` set, when they cannot be read.
    std::function<bool(std::string& bytes, std::string& error)> prepare;
    // In a short-lived child: a check of the bytes `prepare` read.  ""
    // when they serve, otherwise one line saying why not.
    std::function<std::string(const std::string& bytes)> load;
    // In the caller's own child: the whole call, on `connection` (blocking,
    // close-on-exec, the child's only copy), with the configuration's bytes
    // of the moment the caller came.  Signals are at their defaults and
    // unblocked; no descriptor is open but 0, 1, 2, the connection and the
    // socket its report goes to (close-on-exec).
    //
    // With `next`, the session is being prepared, in a child of its own,
    // before any caller: `connection` is a stand-in (a socket nobody reads
    // or writes) and `caller` empty, until the session calls `next` (once,
    // at its first key poll), which returns in the caller's own process.
    // Descriptors the prepared session opened before are still open there.
    std::function<SessionEnd(int connection, const Caller& caller, const std::string& config,
                             const NextCaller& next)>
        session;
};

// The line logged for a caller who has gone: address, port, node ("-" for
// none), the ending with the key chosen or what went wrong (both made safe
// to show), and how long the call lasted.
//   198.18.0.7 port 40312 node 3: chosen "a", 12.345 s
std::string call_line(const Caller& caller, Ending ending, const std::string& detail, double seconds);

// Listens until SIGTERM ends the last session: 0, or 1 after one line on
// standard error when it cannot start (an address that does not parse or
// bind, no sockets, a configuration that fails its check, root without a
// user to become, a user it cannot become).
int run_listener(const ListenerOptions& options, const ListenerCallbacks& callbacks);

}  // namespace lightbar::serve
