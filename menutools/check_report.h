// What `lightbar check` prints: one line per finding, then the count.  Names,
// keys and values in a finding come from the file and are shown
// terminal-safe, so that every finding is exactly one line of text and no
// byte of the file reaches the terminal as a control.
#pragma once

#include <string>
#include <vector>

#include "menutools/config_check.h"

namespace lightbar::menutools {

// "FILE:LINE: error: message", or "FILE: warning: message" without a line.
std::string format_diagnostic(const std::string& file, const Diagnostic& diagnostic);

// "1 error, 2 warnings".
std::string summary(const std::vector<Diagnostic>& diagnostics);

// "FILE:LINE: error: message\n" for each finding, then "1 error, 2 warnings\n".
std::string check_report(const std::string& file, const std::vector<Diagnostic>& diagnostics);

// The same for the findings on several files, each file's in turn, then
// one count of them all.
struct FileFindings {
    std::string file;
    std::vector<Diagnostic> diagnostics;
};
std::string check_report(const std::vector<FileFindings>& files);

}  // namespace lightbar::menutools
