#include "run/served_end.h"

#include <sys/stat.h>

#include "remote/peer_address.h"
#include "run/diagnostics.h"
#include "run/exit_status.h"
#include "screenmodel/safe_text.h"

namespace lightbar::run {

calls::Party caller_party(const remote::Link& link)
{
    if (!link.alias.empty() || link.node != 0)
        return {screenmodel::quoted(link.alias), std::nullopt, static_cast<int>(link.node)};
    struct stat info {};
    if (::fstat(link.in, &info) != 0 || !S_ISSOCK(info.st_mode))
        return {"standard input", std::nullopt, std::nullopt};
    remote::PeerAddress peer = remote::peer_address(link.in);
    if (!peer.known)
        return {"an unknown socket", std::nullopt, std::nullopt};
    if (peer.text.empty())
        return {"a local socket", std::nullopt, std::nullopt};
    return {peer.address, peer.port, std::nullopt};
}

calls::CallEnd call_ending(int status, session::SessionEnd reason, const std::string& keys,
                           const std::string& quit_keys)
{
    using calls::Ending;
    switch (status) {
    case EXIT_HANDED_BACK:
    case EXIT_OTHER_KEY:
        if (keys.size() == 1 && quit_keys.find(keys[0]) != std::string::npos)
            return {Ending::cancelled, "", ""};
        return {Ending::chosen, keys, ""};
    case EXIT_CANCELLED: return {Ending::cancelled, "", ""};
    case EXIT_HUNG_UP: break;
    default: return {Ending::failed, "", ""};
    }
    switch (reason) {
    case session::SessionEnd::write_timeout: return {Ending::write_timeout, "", ""};
    case session::SessionEnd::idle:
    case session::SessionEnd::time_up: return {Ending::idle, "", ""};
    case session::SessionEnd::protocol: return {Ending::protocol_error, "", ""};
    case session::SessionEnd::signal: return {Ending::signal, "", ""};
    case session::SessionEnd::none:
    case session::SessionEnd::closed: break;
    }
    return {Ending::hung_up, "", ""};
}

void write_end_line(const calls::Party& caller, const calls::CallEnd& end, session::Clock::time_point started)
{
    double seconds = std::chrono::duration<double>(session::Clock::now() - started).count();
    diagnostics::write_line("lightbar: " + calls::call_line(caller, end.ending, end.detail, seconds),
                            diagnostics::Severity::info);
}

}  // namespace lightbar::run
