// How a caller who is not at this machine's terminal is reached: standard
// input and output as a telnet connection, or what a DOOR32.SYS drop file
// names (a socket, a serial line, or this very terminal).
#pragma once

#include <optional>
#include <string>

#include "remote/connection.h"
#include "remote/door32.h"
#include "session/pacing.h"

namespace lightbar::remote {

// How long a connection waits for a key by default.
constexpr double DEFAULT_IDLE_SECONDS = 600;

struct Link {
    int in = 0;   // standard input
    int out = 1;  // standard output
    Protocol protocol = Protocol::telnet;
    bool local_terminal = false;  // door type 0: the caller is at this terminal
    bool serial = false;
    std::optional<session::Clock::time_point> time_up;
    double default_idle = DEFAULT_IDLE_SECONDS;
    // Who the caller is, as the drop file names them (alias and node);
    // empty for a bare connection.
    std::string alias;
    long node = 0;
};

// The link a drop file names; false, with the one-line reason in `error`
// (naming the file), when the file is damaged or asks for what the menu
// cannot do.
bool door_link(const std::string& path, Link& link, std::string& error);

}  // namespace lightbar::remote
