#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"

namespace lightbar::cli {

Action add_run_command(CLI::App& app)
{
    app.add_subcommand("run", "not built yet");
    return [] {
        std::fprintf(stderr, "lightbar: run: not built yet\n");
        return 1;
    };
}

}  // namespace lightbar::cli
