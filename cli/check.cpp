// lightbar check CONFIG: reports, compiler-style, what in a menu
// configuration the plug-in will not read, will read differently from what
// was meant, or will draw off the screen.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "menutools/config_check.h"

namespace lightbar::cli {
namespace {

struct CheckOptions {
    std::string config;
    bool strict = false;
};

int check(const CheckOptions& options)
{
    std::vector<menutools::Diagnostic> diagnostics;
    std::string error;
    if (!menutools::check_config(options.config, diagnostics, error)) {
        std::fprintf(stderr, "lightbar: %s: %s\n", options.config.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    bool errors = false;
    for (const menutools::Diagnostic& diagnostic : diagnostics) {
        std::printf("%s\n", menutools::format_diagnostic(options.config, diagnostic).c_str());
        errors = errors || diagnostic.severity == menutools::Severity::error;
    }
    std::printf("%s\n", menutools::summary(diagnostics).c_str());
    if (std::fflush(stdout) != 0)
        return EXIT_FAILURE;
    if (errors || (options.strict && !diagnostics.empty()))
        return EXIT_FAILURE;
    return EXIT_SUCCESS;
}

}  // namespace

Action add_check_command(CLI::App& app)
{
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = app.add_subcommand("check", "Report mistakes in the menu configuration CONFIG");
    command->footer(
        "Findings are printed as FILE:LINE: error: ... or FILE:LINE: warning: ...,\n"
        "then a count.  Exit status: 0 no errors, 1 errors found (or, with --strict,\n"
        "warnings), 2 usage error or unreadable CONFIG.");
    command->add_option("CONFIG", options->config, "Menu configuration file")->required();
    command->add_flag("--strict", options->strict, "Treat warnings as errors for the exit status");
    return [options] { return check(*options); };
}

}  // namespace lightbar::cli
