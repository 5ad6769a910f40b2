// What the check's rules share: the list of findings they add to, and the
// line of a key in the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "menutools/config_check.h"
#include "menutools/key_names.h"

namespace lightbar::menutools {

struct Findings {
    std::vector<Diagnostic> list;
    void warn(int line, std::string message) { list.push_back({line, Severity::warning, std::move(message)}); }
    void fail(int line, std::string message) { list.push_back({line, Severity::error, std::move(message)}); }
};

// The line `key` is given on; 0 when the file lacks it.
inline int line_of(const ConfigFile& file, const std::string& key)
{
    const ConfigEntry* entry = file.find(key);
    return entry ? entry->line : 0;
}

// The value of a key the plug-in read as a number, as an item's text, and
// as an item's hotkey (check_values.cpp).
void check_number(const KeyRead& read, const KeyName& key, const ConfigEntry& entry, const FirstScreen& screen,
                  Findings& findings);
void check_text(const KeyRead& read, const ConfigEntry& entry, const FirstScreen& screen, Findings& findings);
void check_hotkey(const KeyRead& read, const KeyName& key, const ConfigEntry& entry, const FirstScreen& screen,
                  Findings& findings);

// Items that leave the screen or overlap another (check_positions.cpp).
void check_positions(const ConfigFile& file, const FirstScreen& screen, Findings& findings);

}  // namespace lightbar::menutools
