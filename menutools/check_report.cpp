#include "menutools/check_report.h"

#include "screenmodel/safe_text.h"

namespace lightbar::menutools {

using namespace screenmodel;

std::string check_report(const std::string& file, const std::vector<Diagnostic>& diagnostics)
{
    std::string report;
    for (const Diagnostic& diagnostic : diagnostics)
        report += terminal_safe(format_diagnostic(file, diagnostic)) + "\n";
    report += summary(diagnostics) + "\n";
    return report;
}

}  // namespace lightbar::menutools
