// The keys a run lets through when it takes nothing but what the menu acts
// on (run --hotkeys-only): an item's hotkey, the move keys (the arrows as
// ESC "[" and their final letter, 8 2 4 6, Tab, Space), Enter, Ctrl+S, Esc
// and Ctrl+C.  Every other typed character is dropped before the plug-in
// sees it, so a stray key costs a caller's session nothing (no hand-back,
// no new run).  Ctrl+S (two carriage returns handed back) may be dropped
// too, for a run that hands back nothing but choices and cancels.  No I/O:
// it sees characters in the order the plug-in would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace lightbar::session {

class HotkeysOnly {
public:
    // `hotkeys` gives the items' hotkeys; it is asked once, at the first
    // character, when the menus are loaded.
    // `ctrl_s` false: Ctrl+S is dropped as well.
    explicit HotkeysOnly(std::function<std::set<uint8_t>()> hotkeys, bool ctrl_s = true)
        : hotkeys_(std::move(hotkeys)), ctrl_s_(ctrl_s)
    {
    }

    // Whether `character`, the next one on its way to the plug-in, goes on.
    bool passes(uint8_t character);

private:
    std::function<std::set<uint8_t>()> hotkeys_;
    bool ctrl_s_;
    std::optional<std::set<uint8_t>> loaded_;
    int after_escape_ = 0;  // 1: just after ESC, 2: after ESC "["
};

}  // namespace lightbar::session
