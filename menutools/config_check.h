// The checks of `lightbar check`: a configuration read as the host's reader
// reads it, set against what the plug-in itself read, stored and drew when
// it was run on the file.  Because the facts come from a run of the real
// plug-in, the check cannot disagree with what a run shows.
#pragma once

#include <string>
#include <vector>

#include "menutools/first_screen.h"
#include "platform/config_reader.h"

namespace lightbar::menutools {

enum class Severity { warning, error };

struct Diagnostic {
    int line = 0;  // 1-based; 0 when the finding belongs to no line (a key the file lacks)
    Severity severity = Severity::warning;
    std::string message;
};

// Every finding on `file` (as the reader parsed it), given the plug-in's
// run on it.  In line order, findings without a line last.
std::vector<Diagnostic> analyse(const ConfigFile& file, const FirstScreen& screen);

// Reads `path` once (a regular file, a pipe or a device alike), runs the
// plug-in on what was read and analyses it.  False, with `error` set, when
// the file cannot be read.
bool check_config(const std::string& path, std::vector<Diagnostic>& diagnostics, std::string& error);

}  // namespace lightbar::menutools
