// lightbar check CONFIG: reports, compiler-style, what in a menu
// configuration the plug-in will not read, will read differently from what
// was meant, or will draw off the screen.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "menutools/check_report.h"
#include "menutools/config_check.h"

namespace lightbar::cli {
namespace {

struct CheckOptions {
    std::string config;
    bool strict = false;
};

// Nothing goes to standard output when the configuration cannot be read; the reason goes through
// complain and the status is EXIT_USAGE. Otherwise the report is written first and the status is
// chosen from the diagnostics afterwards.
int check(const CheckOptions& options)
{
    std::vector<menutools::Diagnostic> diagnostics;
    std::string error;
    if (!menutools::check_config(options.config, diagnostics, error)) {
        complain(options.config, error);
        return EXIT_USAGE;
    }
    std::string report = menutools::check_report(options.config, diagnostics);
    // Cleared so that a value left by an earlier call cannot pass for the cause of a failed write.
    errno = 0;
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (!standard_output_written())
        return EXIT_FAILURE;
    bool errors = false;
    for (const menutools::Diagnostic& diagnostic : diagnostics)
        errors = errors || diagnostic.severity == menutools::Severity::error;
    // With one warning and no errors, this gives success normally and failure under --strict; an
    // empty list succeeds either way.
    if (errors || (options.strict && !diagnostics.empty()))
        return EXIT_FAILURE;
    return EXIT_SUCCESS;
}

}  // namespace

Action add_check_command(Command& command)
{
    // The fields are registered by reference and read when the action runs, so the returned lambda
    // shares ownership to keep them alive after this function returns.
    auto options = std::make_shared<CheckOptions>();
    command.footer(
        "Findings are printed as FILE:LINE: error: ... or FILE:LINE: warning: ...,\n"
        "then a count.  Exit status: 0 no errors, 1 errors found (or, with --strict,\n"
        "warnings) or the report could not be written (with a message on standard\n"
        "error), 2 usage error or unreadable CONFIG.");
    command.argument("CONFIG", options->config, "Menu configuration file");
    command.flag("--strict", options->strict, "Treat warnings as errors for the exit status");
    return [options] { return check(*options); };
}

}  // namespace lightbar::cli
