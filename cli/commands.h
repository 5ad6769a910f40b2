// The subcommands of the lightbar command line.  Each registers its options
// on the parser and returns the action that runs it, giving the exit status.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace lightbar {
class HostServices;
}

namespace lightbar::cli {

// Exit statuses shared by every subcommand.
enum ExitStatus {
    EXIT_HANDED_BACK = 0,  // an item's hotkey was handed back
    EXIT_USAGE = 2,   // usage error, or a configuration that cannot be read
    EXIT_HUNG_UP = 3,  // input ended before the run did
    EXIT_IMAGE_FAULT = 4,  // the plug-in image faulted in the emulated host
    EXIT_OTHER_KEY = 5,    // a key that is no item's hotkey was handed back
    EXIT_CANCELLED = 130,  // Escape or Ctrl+C was handed back
};

using Action = std::function<int()>;

// Opens a run's configuration on the host before anything is drawn; false,
// with `error` set, when it cannot be.
using ConfigOpener = std::function<bool(HostServices& host, std::string& error)>;
// Runs a menu with the options of `run`: the configuration `name`, opened by
// the opener (none: the file of that name is read).
using MenuRun = std::function<int(const std::string& name, const ConfigOpener& open)>;

// Registers the options of every command that runs a menu (--screen,
// --in-place, --charset, the engines) on `command`, and returns its run.
MenuRun add_run_options(CLI::App& command);

// The exit statuses of a run, as --help lists them.
extern const char* const RUN_EXIT_STATUSES;

Action add_run_command(CLI::App& app);
Action add_check_command(CLI::App& app);
Action add_preview_command(CLI::App& app);
Action add_menu_command(CLI::App& app);

}  // namespace lightbar::cli
