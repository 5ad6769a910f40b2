/*
 * Turns findings into the text that is printed: each is formatted, made terminal-safe and ended
 * with a line break, and a count of errors and warnings closes the report.
 */
#include "menutools/check_report.h"

#include <algorithm>

#include "screenmodel/safe_text.h"

namespace lightbar::menutools {

using namespace screenmodel;

std::string format_diagnostic(const std::string& file, const Diagnostic& diagnostic)
{
    std::string where = file;
    if (diagnostic.line > 0)
        where += ":" + std::to_string(diagnostic.line);
    return where + (diagnostic.severity == Severity::error ? ": error: " : ": warning: ") + diagnostic.message;
}

std::string summary(const std::vector<Diagnostic>& diagnostics)
{
    long errors = std::count_if(diagnostics.begin(), diagnostics.end(),
                                [](const Diagnostic& d) { return d.severity == Severity::error; });
    // Whatever is not an error counts as a warning.
    long warnings = static_cast<long>(diagnostics.size()) - errors;
    return std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
           (warnings == 1 ? " warning" : " warnings");
}

std::string check_report(const std::string& file, const std::vector<Diagnostic>& diagnostics)
{
    return check_report({{file, diagnostics}});
}

std::string check_report(const std::vector<FileFindings>& files)
{
    std::string report;
    // Collected over all files, so that the count at the end is a single total.
    std::vector<Diagnostic> all;
    for (const FileFindings& findings : files) {
        // The line break is added after the text is made terminal-safe, so it stays a real line
        // break.
        for (const Diagnostic& diagnostic : findings.diagnostics)
            report += terminal_safe(format_diagnostic(findings.file, diagnostic)) + "\n";
        all.insert(all.end(), findings.diagnostics.begin(), findings.diagnostics.end());
    }
    report += summary(all) + "\n";
    return report;
}

}  // namespace lightbar::menutools
