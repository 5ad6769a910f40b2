// The manual page and --help tell the same story: every command, every
// option and the same one-line descriptions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "pty_run.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

using Options = std::map<std::string, std::string>;  // option -> description

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The options of one --help text, from lines such as
// "  --svg FILE                  Write the screen ...".
Options help_options(const std::string& help)
{
    Options options;
    std::istringstream in(help);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("  --", 0) != 0)
            continue;
        size_t gap = line.find("  ", 2);
        if (gap == std::string::npos)
            continue;
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        options[name] = trimmed(line.substr(gap));
    }
    return options;
}

// Roff text as a reader sees it: no font changes, "\-" a plain minus.
std::string plain(std::string line)
{
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"})
        for (size_t at; (at = line.find(font)) != std::string::npos;)
            line.erase(at, 3);
    for (size_t at; (at = line.find("\\-")) != std::string::npos;)
        line.replace(at, 2, "-");
    return line;
}

struct ManualCommand {
    std::string summary;  // the first line after the subsection heading
    Options options;
};

// The subsections "lightbar NAME CONFIG" of the manual: their first line,
// and each option tagged with .TP followed by its description line.
std::map<std::string, ManualCommand> manual_commands()
{
    std::ifstream in(LIGHTBAR_MANUAL);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::map<std::string, ManualCommand> commands;
    ManualCommand* current = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(".SS \"lightbar ", 0) == 0) {
            std::string name = line.substr(14, line.find(' ', 14) - 14);
            current = &commands[name];
            current->summary = i + 1 < lines.size() ? plain(lines[i + 1]) : "";
        } else if (line.rfind(".SH", 0) == 0) {
            current = nullptr;
        } else if (current && line == ".TP" && i + 2 < lines.size()) {
            std::string tag = plain(lines[i + 1]);
            size_t dashes = tag.find("--");
            if (tag.rfind(".B", 0) != 0 || dashes == std::string::npos)
                continue;
            std::string name = tag.substr(dashes, tag.find_first_of(" \"", dashes) - dashes);
            current->options[name] = plain(lines[i + 2]);
        }
    }
    return commands;
}

TEST(Manual, DescribesEveryCommandAndOptionAsHelpDoes)
{
    std::map<std::string, ManualCommand> manual = manual_commands();
    CommandResult top = run_command({BINARY, "--help"});
    ASSERT_EQ(top.status, 0);
    for (const char* command : {"run", "check", "preview"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(manual.count(command)) << "no subsection for " << command;
        const ManualCommand& page = manual[command];

        // The summary in the command list of `lightbar --help`.
        std::string listed = "  " + std::string(command) + " ";
        size_t at = top.out.find(listed);
        ASSERT_NE(at, std::string::npos) << top.out;
        std::string summary = trimmed(top.out.substr(at + listed.size(), top.out.find('\n', at) - at - listed.size()));
        EXPECT_EQ(page.summary, summary + ".");

        CommandResult help = run_command({BINARY, command, "--help"});
        ASSERT_EQ(help.status, 0);
        Options options = help_options(help.out);
        options.erase("--help");
        EXPECT_FALSE(options.empty());
        EXPECT_EQ(page.options, options);
    }
}

TEST(Manual, NamesTheExitStatusesOfTheHelpTexts)
{
    std::ifstream in(LIGHTBAR_MANUAL);
    std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(manual.find(".SH EXIT STATUS"), std::string::npos);
    for (const char* phrase : {"3 the input ended", "128+N ended by signal N", "1 errors found",
                               "2 usage error, or CONFIG cannot be read", "0 painted"})
        EXPECT_NE(plain(manual).find(phrase), std::string::npos) << phrase;
}

}  // namespace
}  // namespace lightbar::testing
