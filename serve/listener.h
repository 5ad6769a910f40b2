// The listener of `lightbar serve`: it accepts callers on its sockets and
// gives each a process of the caller's own that runs the session without
// exec.  It applies the limits (callers at once, callers from one address),
// reads the PROXY protocol header of connections from a balancer, reads and
// checks the configuration, drops privileges after binding, and writes one
// line per caller when the caller has gone.  It never runs plug-in code
// itself, and never waits but in its one epoll loop, which has no timer
// while it is idle.
//
// The processes (each a type of its own in serve/):
//   listener  (serve/listener_process.h) sockets, connections not yet
//             calls, lines, the configuration and its check, the log
//   prepared  (serve/prepared_process.h) forked by the listener at start,
//             for each new configuration and after one ended on its own;
//             it runs the session up to the menu's first key poll and,
//             inside that poll, forks a caller's process for each caller
//             the listener sends it.  The listener's view of one is
//             serve/prepared_link.h.
//   caller's  (serve/caller_process.h) forked by the prepared process
//             inside the first key poll (and returning into the session
//             there), or by the listener while no prepared process is
//             ready (starting the session afresh); it runs one call and
//             reports how it ended
//   check     forked by the listener for each configuration read: the
//             check's verdict, then it ends
//
// The channels (every message is one of serve/messages.h):
//   control   listener <-> prepared, SOCK_SEQPACKET: call (the caller's
//             connection passed along) one way; ready (the first paint's
//             file passed along, as telnet and a WebSocket carry it),
//             started, not_started, ended the other
//   reports   every caller's process -> listener, one SOCK_DGRAM socket:
//             activity (a key, at most once a second; a door started, with
//             its first process; the menu again) while the call goes on,
//             report just before the process exits
//   nodes     `lightbar nodes` -> listener, the control socket (--control,
//             SOCK_SEQPACKET, serve/control.h), one connection per request:
//             list or hang_up one way, nodes or refused the other
//   verdict   check -> listener, a pipe: verdict
//   signals   the listener watches SIGCHLD, SIGTERM, SIGINT and SIGHUP as
//             one descriptor (signals::Watch), the prepared process SIGCHLD;
//             the prepared process and a caller's process are runs, which
//             catch their ending signals themselves
//
// The routes of a call's end; each is logged once, when the listener has
// both the process's end and its report (the report is always read first):
//   1. forked by the listener: SIGCHLD, and the listener reaps it;
//   2. forked by a prepared process: that process reaps it and sends ended;
//   3. forked by a prepared process that has ended since: it was given to
//      the listener (a subreaper), which reaps it as in 1, the prepared
//      process's started messages read first;
//   a call handed to a prepared process that ends before it starts the
//   caller's process (not_started, or its death) is logged as failed.
//
// What happens on
//   SIGHUP          the configuration is read and parsed again, once, and
//                   checked in a child; one that serves is handed to the
//                   callers to come and a prepared process made of it (the
//                   one before retires: it takes in the callers sent so far,
//                   then ends); one that fails is logged and the one before
//                   kept.
//   first SIGTERM   (or SIGINT) the listening sockets close, connections
//                   still waiting for a PROXY header are refused (a caller's
//                   awaited first bytes: its call starts), prepared processes
//                   retire; the calls on go to their end, and the listener
//                   ends after the last.
//   second SIGTERM  SIGTERM to every caller's process, prepared process and
//                   check (a caller's process started after it, too).
//   hang_up N       (on the control socket) SIGHUP to the caller's process
//                   on node N, logged; the call ends as one a signal ends.
//   a prepared process's death   its callers' processes come to the
//                   listener (route 3); callers handed to it and not yet
//                   forked fail; one that had been ready is made again, at
//                   most three times per configuration; else each caller's
//                   process is forked from the listener and starts the menu
//                   afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calls/ending.h"
#include "platform/config_reader.h"
#include "serve/addresses.h"

namespace lightbar::serve {

// What a session reports when it returns.  The caller's process sends it
// to the listener as one fixed-size datagram on a socket all sessions share
// (its process id, the ending, the key) just before it exits; the listener
// reads it when it reaps the process.  A process that dies of a signal is
// logged as Ending::signal, one that exits without a report as
// Ending::failed with its exit status.
using calls::Ending;
using SessionEnd = calls::CallEnd;

// How a caller's client speaks, by the socket it came in on.
enum class Transport : uint8_t {
    telnet,
    ssh,  // SSH: the session logs the caller in before the menu
    web,  // a browser: the page's files, or the terminal over a WebSocket
};

// Who is calling.
struct Caller {
    std::string address;  // the caller's real address as text (the PROXY header's, from a balancer)
    uint16_t port = 0;
    int node = 0;         // the line: 1 for the first, the lowest free one
    Transport transport = Transport::telnet;
    bool from_balancer = false;  // came through a balancer of --proxy-from, which sent its PROXY header
    // A web caller whose WebSocket the listener opened: it took the request
    // off the connection and answered the upgrade.
    bool upgraded = false;
};

// What a session prepared before its caller arrived has kept back for the
// caller (its first paint), as each transport the listener paints sends it:
// to a telnet caller, and to a web caller whose WebSocket it opened.
struct Openings {
    std::string_view telnet;
    std::string_view web;
};

// In a session prepared before its caller arrived: waits for the next
// caller, and returns in that caller's own new process (forked from the
// prepared one) the caller's connection, with `caller` filled in.  It
// returns only there: the prepared process itself ends in it.  `sent`
// tells how many of the caller's opening's first bytes have already gone
// to the caller, sent before the caller's process was forked.
using NextCaller = std::function<int(Caller& caller, const Openings& openings, size_t& sent)>;

struct ListenerOptions {
    std::vector<std::string> listen;  // "ADDR:PORT", "[ADDR6]:PORT"; none: the sockets systemd passes
    std::vector<std::string> listen_ssh;  // the same, for SSH callers
    std::vector<std::string> listen_web;  // the same, for browsers
    unsigned max_callers = 200;       // callers at once; the next one is told "all lines are busy"
    unsigned max_per_address = 4;     // callers at once from one real address
    unsigned ipv6_prefix = DEFAULT_IPV6_PREFIX;  // IPv6 callers are counted by their network of this many bits
    std::vector<std::string> proxy_from;  // "ADDR[/PREFIX]": connections from these start with a PROXY header
    double proxy_timeout = 5;         // seconds to read that header in
    std::string user;                 // the user to become after binding ("": stay, never as root)
    bool quiet = false;               // no log lines
    bool log_arrivals = false;        // a line when a caller takes a line, too
    std::string control;              // "": none; else the path of the control socket (serve/control.h)
    std::string syslog_socket;        // "": LIGHTBAR_SYSLOG_SOCKET, else /dev/log (when syslog is the place)
    // Callers' processes are forked from one that has made the session up
    // to its first key poll; false, or while there is none (at a change of
    // configuration), each is forked from the listener and starts afresh.
    bool prepared = true;
};

// One configuration, read and parsed once (at start, and at each SIGHUP),
// and handed as it is to its check and to every call of its time.
struct Configuration {
    std::string bytes;
    std::shared_ptr<const ConfigFile> parsed;  // the reading of `bytes`; null: the session parses them
};

struct ListenerCallbacks {
    // In the listener, no plug-in code: the configuration read (and
    // parsed).  False, with `error` set, when it cannot be read.
    std::function<bool(Configuration& config, std::string& error)> prepare;
    // In a short-lived child: a check of what `prepare` read.  "" when it
    // serves, otherwise one line saying why not.
    std::function<std::string(const Configuration& config)> load;
    // In the listener, no plug-in code: the answer to a web caller's
    // `request`, whole on the connection, when it opens the menu's
    // WebSocket (the caller is then painted at once, as a telnet caller
    // is); "" when it does not, and the caller's process answers it.
    std::function<std::string(std::string_view request)> upgrade_answer;
    // In the caller's own child: the whole call, on `connection` (blocking,
    // close-on-exec, the child's only copy), with the configuration of the
    // moment the caller came.  Signals are at their defaults and unblocked;
    // no descriptor is open but 0, 1, 2, the connection and the socket its
    // report goes to (close-on-exec).
    //
    // With `next`, the session is being prepared, in a child of its own,
    // before any caller: `connection` is a stand-in (a socket nobody reads
    // or writes) and `caller` empty, until the session calls `next` (once,
    // at its first key poll), which returns in the caller's own process,
    // its signals reset for the same run (signals::Forked::same_run).
    // Descriptors the prepared session opened before are still open there.
    std::function<SessionEnd(int connection, const Caller& caller, const Configuration& config,
                             const NextCaller& next)>
        session;
};

// The line logged for a caller who has gone (calls/ending.h): address,
// port, node ("-" for none), the ending and how long the call lasted.
std::string call_line(const Caller& caller, Ending ending, const std::string& detail, double seconds);

// Listens until SIGTERM ends the last session: 0, or 1 after one line on
// standard error when it cannot start (an address that does not parse or
// bind, no sockets, a configuration that fails its check, root without a
// user to become, a user it cannot become).
int run_listener(const ListenerOptions& options, const ListenerCallbacks& callbacks);

}  // namespace lightbar::serve
