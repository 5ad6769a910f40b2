#include "run/script_run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "menu/chosen_item.h"
#include "platform/linked_plugin.h"
#include "run/messages.h"

namespace lightbar::run {
int scripted_keys_fd(const ScriptOptions& script, terminal::OwnedFd& file)
{
    if (script.keys.empty() || script.keys == "-")
        return STDIN_FILENO;
    // O_NOCTTY keeps a terminal device named here from becoming the controlling terminal.
    file.fd = ::open(script.keys.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0)
        complain(script.keys, std::strerror(errno));
    return file.fd;
}

bool menus_fit_terminal(const RunOptions& options, HostServices& host, int terminal_fd)
{
    if (options.script.no_size_check)
        return true;
    struct winsize size {};
    if (::ioctl(terminal_fd, TIOCGWINSZ, &size) != 0)
        return true;  // no size told: nothing to compare with
    screenmodel::CellSize terminal{size.ws_col, size.ws_row};
    screenmodel::CellSize needed;
    if (options.script.needed) {
        needed = *options.script.needed;
    } else {
        // The linked plug-in's menus are in memory from its own load; the
        // image's are in the emulated machine, so for it they are loaded
        // once more by the same code.
        PluginSnapshot menus =
            options.engine.image.empty() ? plugin_snapshot() : load_plugin_menus(host, options.config);
        needed = screenmodel::menus_reach(menus.table, menus.selection.menu_count);
    }
    std::string problem = screenmodel::terminal_fit_problem(needed, terminal);
    if (problem.empty())
        return true;
    complain(problem + " (--no-size-check draws them anyway)");
    return false;
}

std::string answer_of(const RunOptions& options, HostServices& host, const std::vector<uint16_t>& keystrokes)
{
    const std::string& print = options.script.print;
    if (print.empty() || print == "key") {
        std::string keys;
        // Only the low byte goes out: 0x1C0D becomes the single byte 0x0D.
        for (uint16_t keystroke : keystrokes)
            keys += static_cast<char>(keystroke & 0xFF);
        return keys;
    }
    PluginSnapshot menus = options.engine.image.empty() ? plugin_snapshot() : load_plugin_menus(host, options.config);
    ChosenItem chosen = chosen_item(menus.table, menus.selection.menu_count, keystrokes);
    // Leaving here keeps `item_text` from being asked about an item nobody chose.
    if (!chosen.chosen())
        return "";
    if (print == "number")
        return chosen.number();
    return options.script.item_text ? options.script.item_text(chosen.menu, chosen.item) : chosen.text;
}

}  // namespace lightbar::run
