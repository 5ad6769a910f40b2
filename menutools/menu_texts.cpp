/*
 * Runs each item text that counts through the art check and turns failures and warnings into
 * findings, then condenses the refused ones into one line for the caller.
 */
#include "menutools/menu_texts.h"

#include "menutools/check_report.h"
#include "menutools/key_names.h"
#include "screenmodel/ansi_art.h"

namespace lightbar::menutools {

std::vector<MenuTextFinding> menu_text_findings(const ConfigFile& file)
{
    std::vector<MenuTextFinding> findings;
    for (const ConfigEntry& entry : file.entries()) {
        KeyName key = classify(lower_case(entry.name));
        // find() must return this very entry, so a repeated name is reported once; a name such as
        // "menu0_a" has menu() 0 and is skipped.
        if (key.kind != KeyKind::text || key.menu() == 0 || key.item() == 0 || file.find(entry.name) != &entry)
            continue;
        screenmodel::TextCheck check = screenmodel::check_menu_text(entry.value);
        std::string name = item_name(key.menu(), key.item());
        // An error hides any warning on the same text, so an entry yields at most one finding.
        if (!check.ok())
            findings.push_back({entry.line, true, name + ": " + check.error});
        else if (!check.warning.empty())
            findings.push_back({entry.line, false, name + ": " + check.warning});
    }
    return findings;
}

std::string caller_text_refusal(const std::string& path, const ConfigFile& file)
{
    std::vector<MenuTextFinding> refused;
    for (MenuTextFinding& finding : menu_text_findings(file))
        if (finding.refused)
            refused.push_back(std::move(finding));
    if (refused.empty())
        return "";
    std::string line = format_diagnostic(path, {refused.front().line, Severity::error, refused.front().message});
    // Three refused texts give the first one's message and " (and 2 more)".
    if (refused.size() > 1)
        line += " (and " + std::to_string(refused.size() - 1) + " more)";
    return line;
}

}  // namespace lightbar::menutools
