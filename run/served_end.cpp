/*
 * Makes the words for the line logged at the end of a run, and writes that line. The caller's name
 * and the ending are worked out apart, by functions that keep no state, and write_end_line joins
 * them with the time elapsed. It passes the joined text through terminal_safe as a whole, whatever
 * the parts held.
 */
#include "run/served_end.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "remote/peer_address.h"
#include "run/diagnostics.h"
#include "run/exit_status.h"
#include "screenmodel/safe_text.h"

namespace lightbar::run {

std::string caller_name(const remote::Link& link)
{
    // Either an alias or a nonzero node is enough for the first form; the connection is looked at
    // only when both are unset.
    if (!link.alias.empty() || link.node != 0)
        return screenmodel::quoted(link.alias) + " on node " + std::to_string(link.node);
    struct stat info {};
    if (::fstat(link.in, &info) != 0 || !S_ISSOCK(info.st_mode))
        return "standard input";
    remote::PeerAddress peer = remote::peer_address(link.in);
    if (!peer.known)
        return "an unknown socket";
    return peer.text.empty() ? "a local socket" : peer.text;
}

std::string ending_text(int status, session::SessionEnd reason, const std::vector<uint16_t>& keys)
{
    // Only the low byte of each keystroke goes into the text: 0x1E61 adds "a".
    std::string chosen;
    for (uint16_t keystroke : keys)
        chosen += static_cast<char>(keystroke & 0xFF);
    switch (status) {
    case EXIT_HANDED_BACK: return "chosen " + screenmodel::quoted(chosen);
    case EXIT_OTHER_KEY: return "another key " + screenmodel::quoted(chosen);
    case EXIT_CANCELLED: return "cancelled";
    case EXIT_IMAGE_FAULT: return "the image faulted";
    // Only a hang-up goes on to the reason; for other statuses `reason` is ignored.
    case EXIT_HUNG_UP: break;
    default: return "failed";
    }
    switch (reason) {
    case session::SessionEnd::write_timeout: return "write timeout";
    case session::SessionEnd::idle: return "idle";
    case session::SessionEnd::time_up: return "time up";
    case session::SessionEnd::protocol: return "protocol error";
    case session::SessionEnd::signal: return "signal";
    case session::SessionEnd::none:
    case session::SessionEnd::closed: break;
    }
    return "closed by the caller";
}

std::string signal_ending(int signo)
{
    // The name comes without its prefix: SIGTERM gives "TERM", logged as "signal SIGTERM". A
    // number without a name gives null and is logged as the number.
    const char* name = ::sigabbrev_np(signo);
    return name ? std::string("signal SIG") + name : "signal " + std::to_string(signo);
}

void write_end_line(const std::string& caller, const std::string& ending, session::Clock::time_point started)
{
    double seconds = std::chrono::duration<double>(session::Clock::now() - started).count();
    char lasted[32];
    std::snprintf(lasted, sizeof lasted, "%.1f", seconds);
    diagnostics::write_line(
        "lightbar: " + screenmodel::terminal_safe("caller " + caller + ": " + ending + " after " + lasted + " seconds"),
        diagnostics::Severity::info);
}

}  // namespace lightbar::run
