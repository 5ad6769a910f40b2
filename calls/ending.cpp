#include "calls/ending.h"

#include <cstdio>
#include <cstring>

#include "screenmodel/safe_text.h"

namespace lightbar::calls {

const char* ending_name(Ending ending)
{
    switch (ending) {
    case Ending::chosen: return "chosen";
    case Ending::cancelled: return "cancelled";
    case Ending::hung_up: return "hung up";
    case Ending::write_timeout: return "write timeout";
    case Ending::idle: return "idle";
    case Ending::protocol_error: return "protocol error";
    case Ending::signal: return "signal";
    case Ending::failed: return "failed";
    case Ending::busy: return "busy";
    case Ending::refused: return "refused";
    }
    return "failed";
}

std::string signal_name(int signo)
{
    const char* name = ::sigabbrev_np(signo);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signo);
}

std::string call_line(const Party& party, Ending ending, const std::string& detail, double seconds,
                      const std::string& note)
{
    std::string line = party.address;
    if (party.port)
        line += " port " + std::to_string(*party.port);
    if (party.node)
        line += " node " + (*party.node > 0 ? std::to_string(*party.node) : std::string("-"));
    line += std::string(": ") + ending_name(ending);
    std::string bracketed = ending == Ending::chosen ? "" : detail;
    if (!note.empty())
        bracketed += (bracketed.empty() ? "" : "; ") + note;
    if (ending == Ending::chosen)
        line += " " + screenmodel::quoted(detail);
    if (!bracketed.empty())
        line += " (" + bracketed + ")";
    char duration[32];
    std::snprintf(duration, sizeof duration, ", %.3f s", seconds);
    return screenmodel::terminal_safe(line + duration);
}

}  // namespace lightbar::calls
