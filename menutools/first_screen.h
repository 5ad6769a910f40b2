// The plug-in run once on a configuration, up to its first paint: what it
// read, what it stored and every byte it sent.  The key source hangs up at
// the first poll, so the run ends right after menu 1, item 1 is drawn
// highlighted, exactly as every interactive run begins.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "menu/menu_table.h"
#include "platform/linked_plugin.h"

namespace lightbar::menutools {

// One read of a configuration key, as the host saw it.
struct KeyRead {
    std::string key;       // the name the plug-in built
    int most = 0;          // the maximum length it asked for
    std::string value;     // what the host's reader gave it
    bool converted = false;  // the value went through the number service
    int16_t number = 0;      // ... and gave this
};

struct FirstScreen {
    RunEnd end = RunEnd::returned;
    std::string bytes;                 // everything the plug-in sent, unchanged
    std::vector<ServiceCall> calls;    // every service call, in order
    std::vector<KeyRead> reads;        // the configuration reads, in order
    // The plug-in's own tables once loaded.
    MenuTable table{};
    ColourSet colours{};
    Selection selection{};
};

// Called once the file has been read and before the plug-in runs; false
// (with the error set) stops there.  A terminal is prepared here, so that a
// file that cannot be read leaves the screen as it was.
using BeforePaint = std::function<bool(std::string& error)>;

// Runs the plug-in on `path`, sending its output to `output` as well as
// keeping it.  False, with `error` set, when the file cannot be read: then
// nothing runs and nothing is sent.
bool paint_first_screen(const std::string& path, Output& output, FirstScreen& screen, std::string& error,
                        const BeforePaint& before_paint = {});
bool paint_first_screen(const std::string& path, FirstScreen& screen, std::string& error);
// The same on a reading already made of `path`, taken as it is (also past
// the reader's bounds): the file is not read again.
void paint_first_screen(const std::string& path, const ConfigFile& file, FirstScreen& screen);

// The configuration reads among recorded calls, each with the number that
// the number service made of its value, where its record names that read.
std::vector<KeyRead> reads_in(const std::vector<ServiceCall>& calls);

}  // namespace lightbar::menutools
