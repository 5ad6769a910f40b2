// What a finished run handed back, as the exit status a script tests:
// an item's hotkey, a cancel, or some other key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace lightbar::cli {

enum class HandBack {
    item_hotkey,  // the hotkey of one of the loaded items (Enter, or the key typed)
    cancel,       // Escape or Ctrl+C
    other_key,    // a character no item has, or Ctrl+S's two carriage returns
};

// Classifies `keystrokes` against the items the plug-in loads from
// `config`, read again from `host`'s memory (no file is opened): the same
// loading code every engine runs, so the answer does not depend on it.
HandBack classify_hand_back(HostServices& host, const std::string& config, const std::vector<uint16_t>& keystrokes);

// The exit status of each kind of hand-back.
int exit_status(HandBack hand_back);

}  // namespace lightbar::cli
