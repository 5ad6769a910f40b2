// lightbar menu ITEM...: a menu made of the items on the command line, run
// as `lightbar run` runs a file (the same options and exit statuses), but
// always on the controlling terminal, whatever standard input and output
// are, so that a script's own input is left to it: the keys of a scripted
// run come from --keys only.  The configuration is written in memory and
// served to the plug-in through the host's reader as a file would be;
// --print-config writes it out instead, for a user who wants to keep it as
// a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/menu_layout.h"
#include "platform/host_services.h"

namespace lightbar::cli {
namespace {

// The name the plug-in is given for the configuration held in memory.
const std::string COMMAND_LINE_CONFIG = "(command line)";

struct MenuOptions {
    std::string at;
    std::string colours;
    std::string title;
    bool show_keys = false;
    bool print_config = false;
};

int usage_error(const std::string& message)
{
    complain("menu", message);
    return EXIT_USAGE;
}

int write_config(const std::string& text)
{
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return standard_output_written() ? EXIT_SUCCESS : EXIT_FAILURE;
}

int menu(const MenuOptions& options, const std::vector<std::string>& items, const MenuRun& run)
{
    MenuLayout layout;
    layout.title = options.title;
    layout.show_keys = options.show_keys;
    layout.bytes_are_columns = run.given->charset == "cp437";
    std::string error;
    if (!parse_items(items, layout, error) || (!options.at.empty() && !parse_position(options.at, layout, error)) ||
        (!options.colours.empty() && !parse_colours(options.colours, layout, error)) || !check_fits(layout, error))
        return usage_error(error);
    std::string text = configuration_text(layout);
    if (options.print_config)
        return write_config(text);
    run::RunOptions run_options = *run.given;
    run_options.config = COMMAND_LINE_CONFIG;
    run_options.open = [text](HostServices& host, std::string& error) {
        return host.open_config_bytes(COMMAND_LINE_CONFIG, text, error);
    };
    // The terminal, unless the keys are scripted or a caller is served.
    run_options.tty = true;
    run_options.script.tty_needed_by = "menu";
    run_options.script.before_paint = title_bytes(layout);
    run_options.script.needed = needed_size(layout);
    run_options.script.item_text = [layout](int m, int i) { return given_text(layout, m, i); };
    return run.run(run_options);
}

}  // namespace

Action add_menu_command(Command& command)
{
    auto options = std::make_shared<MenuOptions>();
    // The items, and the separators between menus, are taken in order from
    // what the options leave.
    command.keep_extras("ITEM... [--next ITEM...]...");
    command.footer(std::string(
                       "ITEM is KEY:TEXT, such as o:Open: a one-character hotkey and the item's text.\n"
                       "A lone --next starts the next menu to the right (at most 9 menus of 23 items).\n"
                       "The menus stand side by side from column 3, row 2, each as wide as its longest\n"
                       "text and a blank on either side.  Drawn on the controlling terminal and its\n"
                       "keys read from there, whatever standard input and output are; --keys FILE\n"
                       "gives the keys instead, with no terminal.\n") +
                   run_exit_statuses());
    command.option("--at", options->at, "Put the first menu's bar at column COL, its first item on row ROW", "COL,ROW");
    command.option("--colours", options->colours,
                   "Colours of the bar's text and background, then of the other items (default 15,1,7,0)",
                   "FT,BT,FU,BU");
    command.option("--title", options->title, "Draw TEXT on the row above the menus", "TEXT");
    command.flag("--show-keys", options->show_keys, "Draw each item as KEY) TEXT");
    command.flag("--print-config", options->print_config,
                 "Write the configuration file of this menu instead of running it");
    MenuRun run = add_run_options(command);
    return [options, &command, run] { return menu(*options, command.remaining(), run); };
}

}  // namespace lightbar::cli
