// lightbar menu ITEM...: a menu made of the items on the command line (or
// of the lines of an --items file), run as `lightbar run` runs a file (the
// same options and exit statuses), but always on the controlling terminal,
// whatever standard input and output are, so that a script's own input is
// left to it: the keys of a scripted run come from --keys only.  As the
// menus of scripts do, it takes no key but a choice, a move or a cancel
// (--any-key hands back every key, as `run` does), prints nothing for a
// cancel and ends what it prints with a newline.  The configuration is
// written in memory and served to the plug-in through the host's reader as
// a file would be; --print-config writes it out instead, for a user who
// wants to keep it as a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/menu_layout.h"
#include "platform/host_services.h"
#include "terminal/outputs.h"

namespace lightbar::cli {
namespace {

// The name the plug-in is given for the configuration held in memory.
const std::string COMMAND_LINE_CONFIG = "(command line)";

struct MenuOptions {
    std::string at;
    std::string colours;
    std::string title;
    std::string items;
    bool show_keys = false;
    bool auto_keys = false;
    bool truncate = false;
    bool any_key = false;
    bool print_config = false;
};

int usage_error(const std::string& message)
{
    complain("menu", message);
    return EXIT_USAGE;
}

// The lines of the --items file `path` ("-": standard input) as items;
// false with `error` set when it cannot be read.
bool read_item_lines(const std::string& path, std::vector<ItemArgument>& items, std::string& error)
{
    bool standard_input = path == "-";
    std::string name = standard_input ? "standard input" : path;
    int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    int failed = fd < 0 ? errno : terminal::read_fully(fd, bytes);
    if (fd >= 0 && !standard_input)
        ::close(fd);
    if (failed != 0) {
        error = name + ": " + std::strerror(failed);
        return false;
    }
    std::vector<ItemArgument> lines = item_lines(bytes, name);
    items.insert(items.end(), lines.begin(), lines.end());
    return true;
}

// The items in order: the arguments the options left, those after "--",
// then the lines of the --items file.
bool gather_items(const MenuOptions& options, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& operands, std::vector<ItemArgument>& items, std::string& error)
{
    for (const std::string& argument : arguments)
        items.push_back({argument, false, ""});
    for (const std::string& operand : operands)
        items.push_back({operand, true, ""});
    return options.items.empty() || read_item_lines(options.items, items, error);
}

// The usage error of menu's own options together with run's, or "".
std::string misused_option(const MenuOptions& options, const run::RunOptions& given)
{
    if (options.items == "-" && given.script.keys == "-")
        return "--items - and --keys - would both read standard input: give one of them a file";
    if (options.any_key && given.hotkeys_only)
        return "--any-key hands back the keys that --hotkeys-only drops: give one of them";
    return "";
}

int write_config(const std::string& text)
{
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return standard_output_written() ? EXIT_SUCCESS : EXIT_FAILURE;
}

int menu(const MenuOptions& options, const std::vector<std::string>& arguments,
         const std::vector<std::string>& operands, bool print_given, const MenuRun& run)
{
    if (std::string misuse = misused_option(options, *run.given); !misuse.empty())
        return usage_error(misuse);
    MenuLayout layout;
    layout.title = options.title;
    layout.show_keys = options.show_keys;
    layout.auto_keys = options.auto_keys;
    layout.truncate = options.truncate;
    layout.bytes_are_columns = run.given->charset == "cp437";
    std::string error;
    std::vector<ItemArgument> items;
    if (!gather_items(options, arguments, operands, items, error) || !parse_items(items, layout, error) ||
        (!options.at.empty() && !parse_position(options.at, layout, error)) ||
        (!options.colours.empty() && !parse_colours(options.colours, layout, error)) || !arrange(layout, error) ||
        !check_fits(layout, error))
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
    run_options.script.answer_line = true;
    // Keys given out by --auto-keys are the menu's own: the answer is the
    // item's text unless --print asks for something else.
    if (options.auto_keys && !print_given)
        run_options.script.print = "text";
    if (!options.any_key) {
        run_options.hotkeys_only = true;
        run_options.drop_ctrl_s = true;
    }
    return run.run(run_options);
}

}  // namespace

Action add_menu_command(Command& command)
{
    auto options = std::make_shared<MenuOptions>();
    // The items, and the separators between menus, are taken in order from
    // what the options leave.
    command.keep_extras("ITEM... [--next ITEM...]... [-- ITEM...]");
    command.footer(std::string(
                       "ITEM is KEY:TEXT, such as o:Open: a one-character hotkey and the item's text\n"
                       "(with --auto-keys, a plain text too, which is given a hotkey).\n"
                       "A lone --next starts the next menu to the right (at most 9 menus); after --\n"
                       "every argument is an item, whatever it looks like.  The menus stand side by\n"
                       "side from column 3, row 2, each as wide as its longest text and a blank on\n"
                       "either side; a menu of more items than the rows below hold (23 at most) flows\n"
                       "into columns to its right, and Left and Right go to item 1 of the next one.\n"
                       "Drawn on the controlling terminal and its keys read from there, whatever\n"
                       "standard input and output are; --keys FILE gives the keys instead, with no\n"
                       "terminal.  Keys that no item has, and Ctrl+S, are ignored unless --any-key is\n"
                       "given.  The answer is printed with a newline after it; a cancel (Esc, Ctrl+C)\n"
                       "prints nothing and ends with status 130.\n") +
                   run_exit_statuses());
    command.option("--at", options->at, "Put the first menu's bar at column COL, its first item on row ROW", "COL,ROW");
    command.option("--colours", options->colours,
                   "Colours of the bar's text and background, then of the other items (default 15,1,7,0)",
                   "FT,BT,FU,BU");
    command.option("--title", options->title, "Draw TEXT on the row above the menus", "TEXT");
    command.flag("--show-keys", options->show_keys, "Draw each item as KEY) TEXT");
    command.option("--items", options->items, "Take more items from FILE (- for standard input), one a line",
                   "FILE");
    command.flag("--auto-keys", options->auto_keys,
                 "Give items written as plain texts hotkeys of their own, and print the text chosen");
    command.flag("--truncate", options->truncate, "Cut texts too long for an item or the screen, with an ellipsis");
    command.flag("--any-key", options->any_key,
                 "Hand back every key typed, as run does, not only choices and cancels");
    command.flag("--print-config", options->print_config,
                 "Write the configuration file of this menu instead of running it");
    MenuRun run = add_run_options(command);
    return [options, &command, run] {
        return menu(*options, command.remaining(), command.operands(), command.given("--print"), run);
    };
}

}  // namespace lightbar::cli
