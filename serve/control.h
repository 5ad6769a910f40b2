// The control socket of `lightbar serve` and what travels on it: a Unix
// socket (SOCK_SEQPACKET, mode 0600, made before the listener drops its
// privileges, so owned by the user who started it) on which `lightbar
// nodes` asks for the nodes and their state, or for one call to end.  One
// request and its answer per connection, each one message of
// serve/messages.h; the listener answers in its epoll loop.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "serve/messages.h"

namespace lightbar::serve {

// The listening control socket at `path`, non-blocking and close-on-exec;
// -1 with `error`.  A socket left there by a listener that has gone is
// replaced; one a listener still answers on, or a file that is no socket,
// is refused.
int open_control(const std::string& path, std::string& error);

// One node as `lightbar nodes` shows it.
struct NodeRow {
    int node = 0;
    std::string peer;     // ADDR:PORT, [ADDR6]:PORT
    std::time_t since = 0;
    double idle = 0;      // seconds since the caller's last key
    std::string state;    // "menu", or "door PID COMMAND"
};

// The table `lightbar nodes` prints: a heading, then one line per node in
// the order given, columns aligned.
std::string node_table(const std::vector<NodeRow>& rows);
// "1:02:03", "2:03", "0:05": a time in whole seconds, as the table shows it.
std::string duration_text(double seconds);

// What runs in the door whose first process (the warden, outside the
// door's PID namespace) is `warden`: "PID COMMAND LINE" of the command it
// started, or "" while there is none.
std::string door_command(pid_t warden);

// Asks the listener on the control socket at `path`: one request of
// `type` with `body`, and its answer's text.  False with `error` when the
// listener cannot be reached, gives no answer or refuses (its reason).
bool ask_listener(const std::string& path, MessageType type, const void* body, size_t length,
                  std::string& answer, std::string& error);

}  // namespace lightbar::serve
