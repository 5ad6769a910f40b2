// The subcommands of the lightbar command line.  Each registers its options
// (cli/command_line.h) and returns the action that runs it, giving the exit
// status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/output_paths.h"
#include "run/run_menu.h"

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
// Runs a menu with the options of `run`.
struct MenuRun {
    // The options as the command line gives them (after parsing).
    std::shared_ptr<const run::RunOptions> given;
    // Runs with `options` (the given ones, with the configuration and what
    // the command adds): a misuse of them is refused first.
    std::function<int(const run::RunOptions& options)> run;
};

// Registers the options of every command that runs a menu (--screen,
// --in-place, --charset, --keys, --print, the engines) on `command`, and
// returns its run.
MenuRun add_run_options(Command& command);

struct CommandInfo {
    const char* name;
    const char* description;
    Action (*add)(Command& command);
};

Action add_run_command(Command& command);
Action add_check_command(Command& command);
Action add_preview_command(Command& command);
Action add_menu_command(Command& command);
Action add_serve_command(Command& command);
Action add_edit_command(Command& command);
Action add_nodes_command(Command& command);

// Every subcommand, in the order --help lists them.
inline constexpr CommandInfo COMMANDS[] = {
    {"run", "Show the menus of CONFIG and print the key chosen", add_run_command},
    {"menu", "Show a menu made of the ITEMs given (KEY:TEXT) and print the key chosen", add_menu_command},
    {"check", "Report mistakes in the menu configuration CONFIG", add_check_command},
    {"preview", "Paint the first screen of CONFIG and end without waiting for a key", add_preview_command},
    {"edit", "Edit the menus of CONFIG on the screen, over their art, and save them", add_edit_command},
    {"serve", "Listen for telnet callers and serve each the menus of CONFIG", add_serve_command},
    {"nodes", "Show the callers on a listener through its control SOCKET, or hang one up", add_nodes_command},
};

}  // namespace lightbar::cli
