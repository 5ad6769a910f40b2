/*
 * Turns what a finished menu run handed back into an exit status. The hotkeys come from the
 * plug-in's loaded table, either as it stands or after loading a configuration through a given
 * host; the keystrokes are then classified against that set and the class mapped to a status.
 */
#include "cli/hand_back.h"

#include <set>

#include "cli/commands.h"
#include "menu/menu_table.h"
#include "platform/linked_plugin.h"

namespace lightbar::cli {
namespace {

constexpr uint8_t ESCAPE = 27;
constexpr uint8_t CTRL_C = 3;

// Menus and items are numbered from 1. A hotkey of 0 is left out, and one shared by several items
// is kept once.
std::set<uint8_t> hotkeys_of(const PluginSnapshot& plugin)
{
    std::set<uint8_t> hotkeys;
    for (int m = 1; m <= plugin.selection.menu_count; ++m)
        for (int j = 1; j <= plugin.table.item_count[m]; ++j)
            if (plugin.table.hotkey[m][j] != 0)
                hotkeys.insert(plugin.table.hotkey[m][j]);
    return hotkeys;
}

}  // namespace

std::set<uint8_t> linked_hotkeys() { return hotkeys_of(plugin_snapshot()); }

std::set<uint8_t> reloaded_hotkeys(HostServices& host, const std::string& config)
{
    // The host is bound before the reset and the load, and stays bound until the snapshot has been
    // taken.
    ScopedHost bound(host);
    reset_plugin_state();
    std::string name = config;
    load_menu_table(name.c_str());
    return linked_hotkeys();
}

const char* const RUN_EXIT_STATUSES =
    "Exit status:\n"
    "  0      the hotkey of an item (chosen with Enter, or typed)\n"
    "  1      the terminal could not be set up, or output could not be written\n"
    "  2      usage error, or the configuration cannot be read\n"
    "  3      hang-up: the input ended before a key was handed back\n"
    "  4      the --image could not be run in the emulated host\n"
    "  5      another key: a character no item has, or Ctrl+S's two carriage returns\n"
    "  130    cancelled: Escape or Ctrl+C\n"
    "  128+N  ended by signal N";

HandBack classify_hand_back(const std::set<uint8_t>& hotkeys, const std::vector<uint16_t>& keystrokes)
{
    if (keystrokes.size() != 1)
        return HandBack::other_key;  // Ctrl+S: two carriage returns
    // Only the low byte counts: 0x011B gives 27, an item's hotkey if the set holds 27, else a
    // cancel. No keystrokes at all has already returned other_key.
    uint8_t key = static_cast<uint8_t>(keystrokes.front() & 0xFF);
    // An item's hotkey counts first: Enter on an item whose hotkey is Esc
    // hands back the same byte as Esc typed, and it was a choice.
    if (hotkeys.count(key))
        return HandBack::item_hotkey;
    if (key == ESCAPE || key == CTRL_C)
        return HandBack::cancel;
    return HandBack::other_key;
}

int exit_status(HandBack hand_back)
{
    switch (hand_back) {
    case HandBack::item_hotkey: return EXIT_HANDED_BACK;
    case HandBack::cancel: return EXIT_CANCELLED;
    case HandBack::other_key: return EXIT_OTHER_KEY;
    }
    return EXIT_OTHER_KEY;
}

}  // namespace lightbar::cli
