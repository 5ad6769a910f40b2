#include "run/run_menu.h"

#include "remote/link.h"
#include "run/run_assembly.h"

namespace lightbar::run {
namespace {

constexpr double MOST_SECONDS = remote::MOST_MINUTES_LEFT * 60.0;

}  // namespace

bool serving(const ServeOptions& options) { return options.telnet || options.web || !options.door32.empty(); }

std::string misused_option(const ServeOptions& options)
{
    if (options.telnet && !options.door32.empty())
        return "--telnet and --door32 exclude each other";
    if (options.web && (options.telnet || !options.door32.empty()))
        return std::string("--web and ") + (options.telnet ? "--telnet" : "--door32") + " exclude each other";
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
