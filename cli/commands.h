// The subcommands of the lightbar command line.  Each registers its options
// on the parser and returns the action that runs it, giving the exit status.
#pragma once

#include <functional>
#include <string>

#include "run/exit_status.h"
#include "run/messages.h"
#include "run/output_paths.h"
#include "run/run_menu.h"

namespace CLI {
class App;
}

namespace lightbar {
class HostServices;
}

namespace lightbar::cli {

using run::complain;
using run::FileRole;
using run::output_clash;
using run::standard_output_written;

using Action = std::function<int()>;

using run::ConfigOpener;
// Runs a menu with the options of `run`: the configuration `name`, opened by
// the opener (none: the file of that name is read).
using MenuRun = std::function<int(const std::string& name, const ConfigOpener& open)>;

// Registers the options of every command that runs a menu (--screen,
// --in-place, --charset, the engines) on `command`, and returns its run.
MenuRun add_run_options(CLI::App& command);

Action add_run_command(CLI::App& app);
Action add_check_command(CLI::App& app);
Action add_preview_command(CLI::App& app);
Action add_menu_command(CLI::App& app);

}  // namespace lightbar::cli
