#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"

namespace lightbar::cli {

Action add_preview_command(CLI::App& app)
{
    app.add_subcommand("preview", "not built yet");
    return [] {
        std::fprintf(stderr, "lightbar: preview: not built yet\n");
        return 1;
    };
}

}  // namespace lightbar::cli
