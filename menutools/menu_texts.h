// The menu texts of a configuration held to the sequences art may hold.  A
// menu text with a command, a string or a report in it (a window title, the
// clipboard, a report the terminal answers as if typed) is refused by every
// run for a caller, as is a configuration with errors: the text would reach
// every caller.  A run on the sysop's own terminal and the check only warn.
#pragma once

#include <string>
#include <vector>

#include "platform/config_reader.h"

namespace lightbar::menutools {

struct MenuTextFinding {
    int line = 0;
    bool refused = false;  // refused in a run for callers; otherwise a warning only
    std::string message;   // "menu1_A: offset 3: ...", one terminal-safe line
};

// The findings on every item text the file gives (the value each name
// counts with), in line order.
std::vector<MenuTextFinding> menu_text_findings(const ConfigFile& file);

// The first finding a run for callers refuses, "FILE:LINE: error: ..." with
// how many more there are; "" when there is none.
std::string caller_text_refusal(const std::string& path, const ConfigFile& file);

}  // namespace lightbar::menutools
