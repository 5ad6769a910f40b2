#include "run/hand_back.h"

#include <set>

#include "run/exit_status.h"
#include "host/keys.h"
#include "menu/menu_table.h"
#include "platform/linked_plugin.h"

namespace lightbar::run {
namespace {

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
    return hotkeys_of(load_plugin_menus(host, config));
}

HandBack classify_hand_back(const std::set<uint8_t>& hotkeys, const std::vector<uint16_t>& keystrokes)
{
    if (keystrokes.size() != 1)
        return HandBack::other_key;  // Ctrl+S: two carriage returns
    uint8_t key = static_cast<uint8_t>(keystrokes.front() & 0xFF);
    // An item's hotkey counts first: Enter on an item whose hotkey is Esc
    // hands back the same byte as Esc typed, and it was a choice.
    if (hotkeys.count(key))
        return HandBack::item_hotkey;
    if (key == KEY_ESC || key == KEY_CTRL_C)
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

}  // namespace lightbar::run
