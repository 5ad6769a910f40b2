// What a finished run handed back, as the exit status a script tests:
// an item's hotkey, a cancel, or some other key.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace lightbar::run {

enum class HandBack {
    item_hotkey,  // the hotkey of one of the loaded items (Enter, or the key typed)
    cancel,       // Escape or Ctrl+C
    other_key,    // a character no item has, or Ctrl+S's two carriage returns
};

// Classifies `keystrokes` against the hotkeys of the items loaded.
HandBack classify_hand_back(const std::set<uint8_t>& hotkeys, const std::vector<uint16_t>& keystrokes);

// The hotkeys of the items the linked plug-in holds after its run.
std::set<uint8_t> linked_hotkeys();
// The hotkeys of the items the plug-in loads from `config`, read again from
// `host`'s memory (no file is opened): for an engine whose menu table this
// program cannot see (the image in the emulator), the same loading code.
std::set<uint8_t> reloaded_hotkeys(HostServices& host, const std::string& config);

// The exit status of each kind of hand-back.
int exit_status(HandBack hand_back);

}  // namespace lightbar::run
