#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"

namespace lightbar::cli {

Action add_check_command(CLI::App& app)
{
    app.add_subcommand("check", "not built yet");
    return [] {
        std::fprintf(stderr, "lightbar: check: not built yet\n");
        return 1;
    };
}

}  // namespace lightbar::cli
