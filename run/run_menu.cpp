#include "run/run_menu.h"

#include "remote/link.h"
#include "run/run_assembly.h"

namespace lightbar::run {
namespace {

constexpr double MOST_SECONDS = remote::MOST_MINUTES_LEFT * 60.0;

}  // namespace

bool serving(const ServeOptions& options) { return options.telnet || options.ssh || options.web || !options.door32.empty(); }

std::string misused_option(const ServeOptions& options)
{
    if (int(options.telnet) + int(options.ssh) + int(options.web) + int(!options.door32.empty()) > 1)
        return "--telnet, --ssh, --web and --door32 exclude each other";
    if (options.ssh && options.host_keys.empty())
        return "--ssh needs at least one --host-key FILE";
    if (!options.ssh && (!options.host_keys.empty() || !options.ssh_users.empty()))
        return std::string(options.host_keys.empty() ? "--ssh-users" : "--host-key") + " needs --ssh";
    if (!(options.login_timeout > 0 && options.login_timeout <= MOST_SECONDS))
        return "--login-timeout: SECONDS must be more than 0 and at most " + std::to_string(long(MOST_SECONDS));
    if (!options.web_origin.empty() && !options.web)
        return "--web-origin needs --web";
    if (!(options.write_timeout > 0 && options.write_timeout <= MOST_SECONDS))
        return "--write-timeout: SECONDS must be more than 0 and at most " + std::to_string(long(MOST_SECONDS));
    if (options.idle_timeout && !(*options.idle_timeout >= 0 && *options.idle_timeout <= MOST_SECONDS))
        return "--idle-timeout: SECONDS must be 0 or more and at most " + std::to_string(long(MOST_SECONDS));
    return {};
}

int run_menu(const RunOptions& options)
{
    return serving(options.serve) ? run_served(options) : run_here(options);
}

}  // namespace lightbar::run
