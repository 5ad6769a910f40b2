/*
 * Turns a drop file into the Link that tells a run where its caller is. door_link loads the file,
 * refuses an ASCII-only terminal, checks the descriptor and only then fills `link`, so a refusal
 * leaves it untouched.
 */
#include "remote/link.h"

#include "remote/door32.h"

namespace lightbar::remote {

bool door_link(const std::string& path, Link& link, std::string& error)
{
    DropFile drop;
    std::string used, reason;
    if (!load_door32(path, drop, used, reason)) {
        error = used + ": " + reason;
        return false;
    }
    if (drop.emulation == Emulation::ascii) {
        error = used + ": the caller's terminal is ASCII only (emulation 0); the menu needs ANSI";
        return false;
    }
    if (!check_handle(drop, reason)) {
        error = used + ": " + reason;
        return false;
    }
    link.alias = drop.alias;
    link.node = drop.node;
    // Counted from this moment, not from when the board wrote the file; without a limit time_up
    // stays as it was.
    if (auto left = time_left(drop.minutes_left))
        link.time_up = session::Clock::now() + *left;
    switch (drop.comm_type) {
    case CommType::telnet:
        link.in = link.out = drop.handle;
        link.protocol = Protocol::telnet;
        break;
    case CommType::serial:
        link.in = link.out = drop.handle;
        link.protocol = Protocol::raw;
        link.serial = true;
        break;
    case CommType::local:
        link.protocol = Protocol::raw;
        link.local_terminal = true;
        link.default_idle = 0;  // a local terminal waits as long as it takes
        break;
    }
    return true;
}

}  // namespace lightbar::remote
