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
#include "run/background.h"

namespace lightbar::cli {
namespace {

struct CheckOptions {
    std::string config;
    std::string background;
    bool strict = false;
};

int check(const CheckOptions& options)
{
    std::vector<menutools::FileFindings> files = {{options.config, {}}};
    std::string error;
    if (!menutools::check_config(options.config, files.front().diagnostics, error)) {
        complain(options.config, error);
        return EXIT_USAGE;
    }
    if (!options.background.empty()) {
        // The art as a run reads it: its error, or its warning (bytes a
        // terminal taking 8-bit controls would act on in raw).
        run::BackgroundArt art = run::background_art(options.background);
        if (!art.read) {
            complain(options.background, art.error);
            return EXIT_USAGE;
        }
        files.push_back({options.background, {}});
        if (!art.error.empty())
            files.back().diagnostics.push_back({0, menutools::Severity::error, art.error});
        else if (!art.warning.empty())
            files.back().diagnostics.push_back({0, menutools::Severity::warning, art.warning});
    }
    std::string report = menutools::check_report(files);
    errno = 0;
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (!standard_output_written())
        return EXIT_FAILURE;
    bool errors = false, warnings = false;
    for (const menutools::FileFindings& findings : files)
        for (const menutools::Diagnostic& diagnostic : findings.diagnostics) {
            errors = errors || diagnostic.severity == menutools::Severity::error;
            warnings = true;
        }
    if (errors || (options.strict && warnings))
        return EXIT_FAILURE;
    return EXIT_SUCCESS;
}

}  // namespace

Action add_check_command(Command& command)
{
    auto options = std::make_shared<CheckOptions>();
    command.footer(
        "Findings are printed as FILE:LINE: error: ... or FILE:LINE: warning: ...,\n"
        "then a count.  Exit status: 0 no errors, 1 errors found (or, with --strict,\n"
        "warnings) or the report could not be written (with a message on standard\n"
        "error), 2 usage error or unreadable CONFIG or --background FILE.");
    command.argument("CONFIG", options->config, "Menu configuration file");
    command.option("--background", options->background, "Check the ANSI art FILE drawn behind the menu too", "FILE");
    command.flag("--strict", options->strict, "Treat warnings as errors for the exit status");
    return [options] { return check(*options); };
}

}  // namespace lightbar::cli
