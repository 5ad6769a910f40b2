// The manual page, the README and --help tell the same story: every
// command, every option, the same one-line descriptions and the same exit
// statuses, all read from --help itself; and every configuration the
// documentation shows as one passes `check --strict`.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

const char* const COMMANDS[] = {"run", "menu", "check", "preview", "edit", "serve"};

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string help_of(const std::string& command)
{
    ChildResult help = run_command({BINARY, command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    return help.out;
}

using Statuses = std::set<std::string>;  // "0", "5", "128+N"

// A word that names an exit status: digits, or digits and "+N".
bool is_status(const std::string& word)
{
    size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits])))
        ++digits;
    return digits > 0 && (digits == word.size() || word.substr(digits) == "+N");
}

// The statuses a --help text lists after "Exit status:", as a list of
// lines or as prose: each is a status word followed by its meaning.
Statuses help_statuses(const std::string& help)
{
    Statuses statuses;
    size_t at = help.find("Exit status:");
    if (at == std::string::npos)
        return statuses;
    std::istringstream in(help.substr(at + 12));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (is_status(words[i]) && std::islower(static_cast<unsigned char>(words[i + 1][0])) &&
            (i == 0 || words[i - 1].back() == ',' || words[i - 1].back() == ';' ||
             help.find("\n  " + words[i] + " ") != std::string::npos))
            statuses.insert(words[i]);
    return statuses;
}

// The statuses of each command in the manual's EXIT STATUS section: after a
// ".TP" and a tag naming the commands, the lines that begin with a status.
std::map<std::string, Statuses> manual_statuses()
{
    std::vector<std::string> lines = lines_of(read_text(LIGHTBAR_MANUAL));
    std::map<std::string, Statuses> out;
    bool in_section = false;
    std::vector<std::string> current;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(".SH", 0) == 0) {
            in_section = line == ".SH EXIT STATUS";
            current.clear();
            continue;
        }
        if (!in_section)
            continue;
        if (line == ".TP" && i + 1 < lines.size()) {
            current.clear();
            for (const char* command : COMMANDS)
                if (plain(lines[i + 1]).find(command) != std::string::npos)
                    current.push_back(command);
            ++i;
            continue;
        }
        if (line.rfind(".PP", 0) == 0)
            current.clear();
        std::string first = line.substr(0, line.find(' '));
        if (is_status(first))
            for (const std::string& command : current)
                out[command].insert(first);
    }
    return out;
}

// The README's table "| exit status | `run`, `menu` | `check` | `preview` |":
// for each command, the statuses whose cell is not empty.
std::map<std::string, Statuses> readme_statuses()
{
    std::map<std::string, Statuses> out;
    std::vector<std::string> columns;
    for (const std::string& line : lines_of(read_text(LIGHTBAR_SOURCE_DIR "/README.md"))) {
        if (line.rfind("| exit status |", 0) == 0) {
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '|');)
                columns.push_back(cell);
            continue;
        }
        if (columns.empty() || line.rfind("|", 0) != 0) {
            if (!columns.empty() && !out.empty())
                break;  // the end of the table
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, '|');)
            cells.push_back(trimmed(cell));
        if (cells.size() < 2 || !is_status(cells[1]))
            continue;
        for (size_t c = 2; c < cells.size() && c < columns.size(); ++c)
            for (const char* command : COMMANDS)
                if (columns[c].find(std::string("`") + command + "`") != std::string::npos && !cells[c].empty())
                    out[command].insert(cells[1]);
    }
    return out;
}

std::string listed(const Statuses& statuses)
{
    std::string out;
    for (const std::string& s : statuses)
        out += s + " ";
    return out;
}

TEST(Manual, DescribesEveryCommandAndOptionAsHelpDoes)
{
    std::map<std::string, ManualCommand> manual = manual_commands();
    ChildResult top = run_command({BINARY, "--help"});
    ASSERT_EQ(top.status, 0);
    Options run_options = help_options(help_of("run"));
    run_options.erase("--help");
    for (const char* command : COMMANDS) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(manual.count(command)) << "no subsection for " << command;
        const ManualCommand& page = manual[command];

        // The summary in the command list of `lightbar --help`.
        std::string listed = "  " + std::string(command) + " ";
        size_t at = top.out.find(listed);
        ASSERT_NE(at, std::string::npos) << top.out;
        std::string summary = trimmed(top.out.substr(at + listed.size(), top.out.find('\n', at) - at - listed.size()));
        EXPECT_EQ(page.summary, summary + ".");

        ChildResult help = run_command({BINARY, command, "--help"});
        ASSERT_EQ(help.status, 0);
        Options options = help_options(help.out);
        options.erase("--help");
        EXPECT_FALSE(options.empty());
        // `menu` takes every option of `run`; its own section lists the others.
        Options documented = page.options;
        if (std::string(command) == "menu")
            documented.insert(run_options.begin(), run_options.end());
        EXPECT_EQ(documented, options);
    }
}

// The options a --help text names: its option lines (without --help) and
// the options of its usage line (the separator between menus).
std::set<std::string> helped_options(const std::string& help)
{
    std::set<std::string> names;
    for (const auto& [name, description] : help_options(help))
        if (name != "--help")
            names.insert(name);
    size_t usage_at = help.find("Usage:");
    std::istringstream usage(help.substr(usage_at, help.find('\n', usage_at) - usage_at));
    for (std::string word; usage >> word;)
        if (word.rfind("[--", 0) == 0)
            names.insert(word.substr(1));
    return names;
}

// The "--name" words of `text`, each up to its first character that cannot
// be part of an option's name.
std::set<std::string> dashed_words(const std::string& text)
{
    std::set<std::string> names;
    for (size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
        size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
        names.insert(text.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return names;
}

// The options named on each line of the manual's SYNOPSIS, in order of the
// lines: ("run", {--screen, ...}), ("run", {--telnet, ...}), ...
std::vector<std::pair<std::string, std::set<std::string>>> synopsis_lines()
{
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    bool in_synopsis = false;
    for (const std::string& raw : lines_of(read_text(LIGHTBAR_MANUAL))) {
        if (raw.rfind(".SH", 0) == 0) {
            in_synopsis = raw == ".SH SYNOPSIS";
            continue;
        }
        std::string line = plain(raw);
        if (!in_synopsis)
            continue;
        if (line == ".B lightbar" || line.rfind(".B lightbar ", 0) == 0) {
            out.push_back({line.size() > 12 ? line.substr(12) : "", {}});
            continue;
        }
        if (!out.empty())
            for (const std::string& name : dashed_words(line))
                out.back().second.insert(name);
    }
    return out;
}

// The commands `lightbar --help` lists.
std::vector<std::string> listed_commands()
{
    std::string top = run_command({BINARY, "--help"}).out;
    std::vector<std::string> commands;
    size_t at = top.find("Subcommands:\n");
    for (const std::string& line : lines_of(top.substr(at == std::string::npos ? top.size() : at + 13)))
        if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ')
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    return commands;
}

// Every option of every command's --help is on one of the command's lines of
// the manual's SYNOPSIS (`menu` takes `run`'s as "run options"), and the
// SYNOPSIS names no option the command lacks.  The first `run` line, the run
// on a terminal, is the one docs/usage.md's command line shows.
TEST(Manual, TheSynopsisNamesEveryOptionOfTheHelpTexts)
{
    auto lines = synopsis_lines();
    std::vector<std::string> commands = listed_commands();
    ASSERT_GE(commands.size(), 5u);
    for (const std::string& command : commands) {
        std::set<std::string> named;
        for (const auto& [line_command, options] : lines)
            if (line_command == command)
                named.insert(options.begin(), options.end());
        std::set<std::string> helped = helped_options(help_of(command));
        if (command == "menu")
            for (const auto& [name, description] : help_options(help_of("run")))
                named.insert(name);
        for (const std::string& option : helped)
            EXPECT_TRUE(named.count(option)) << "lightbar " << command << " --help has " << option
                                             << ", which the SYNOPSIS of man/lightbar.1 lacks";
        for (const std::string& option : named)
            EXPECT_TRUE(helped.count(option) || option == "--help")
                << "the SYNOPSIS of man/lightbar.1 names " << option << ", which lightbar " << command
                << " --help lacks";
    }

    std::string usage = read_text(LIGHTBAR_SOURCE_DIR "/docs/usage.md");
    size_t at = usage.find("\nlightbar run CONFIG ");
    ASSERT_NE(at, std::string::npos);
    std::set<std::string> shown = dashed_words(usage.substr(at + 1, usage.find('\n', at + 1) - at - 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().first, "run");
    EXPECT_EQ(shown, lines.front().second) << "docs/usage.md's run line and the manual's first run line";
}

TEST(Manual, ExitStatusesAreThoseOfTheHelpTexts)
{
    std::map<std::string, Statuses> manual = manual_statuses();
    std::map<std::string, Statuses> readme = readme_statuses();
    for (const char* command : COMMANDS) {
        SCOPED_TRACE(command);
        Statuses help = help_statuses(help_of(command));
        EXPECT_GE(help.size(), 3u) << "too few statuses found in --help";
        EXPECT_EQ(listed(manual[command]), listed(help)) << "the manual's EXIT STATUS";
        EXPECT_EQ(listed(readme[command]), listed(help)) << "the README's table";
    }
    // run and menu end the same ways.
    EXPECT_EQ(listed(help_statuses(help_of("menu"))), listed(help_statuses(help_of("run"))));
}

// The options of each command in the README's "Command line" block, as
// --help lists them.
TEST(Manual, TheReadmeCommandLineHasTheOptionsOfTheHelpTexts)
{
    std::string readme = read_text(LIGHTBAR_SOURCE_DIR "/README.md");
    size_t section = readme.find("## Command line");
    ASSERT_NE(section, std::string::npos);
    size_t open = readme.find("```\n", section);
    size_t close = readme.find("```", open + 4);
    ASSERT_NE(close, std::string::npos);
    std::map<std::string, std::set<std::string>> written;
    for (const std::string& line : lines_of(readme.substr(open + 4, close - open - 4))) {
        std::istringstream words(line);
        std::string program, command;
        words >> program >> command;
        for (std::string word; words >> word;)
            for (const std::string& name : dashed_words(word))
                written[command].insert(name);
        if (line.find("run's options") != std::string::npos)
            written[command].insert("(run)");
    }
    std::map<std::string, std::set<std::string>> helped;
    for (const char* command : COMMANDS)
        helped[command] = helped_options(help_of(command));
    for (const char* command : COMMANDS) {
        SCOPED_TRACE(command);
        std::set<std::string> expected = helped[command];
        std::set<std::string> got = written[command];
        if (got.erase("(run)"))
            got.insert(written["run"].begin(), written["run"].end());
        EXPECT_EQ(got, expected);
    }
}

// Every block marked ```ini in the README and docs/, and every .cfg in
// examples/, is a configuration that check --strict finds nothing in.
TEST(Manual, EveryConfigurationShownPassesCheck)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> configs;  // where, text
    std::vector<std::string> documents = {LIGHTBAR_SOURCE_DIR "/README.md"};
    for (const auto& entry : fs::directory_iterator(LIGHTBAR_SOURCE_DIR "/docs"))
        if (entry.path().extension() == ".md")
            documents.push_back(entry.path().string());
    for (const std::string& document : documents) {
        std::string text = read_text(document);
        for (size_t at = 0; (at = text.find("```ini\n", at)) != std::string::npos;) {
            size_t end = text.find("```", at + 7);
            configs.push_back({document + " at byte " + std::to_string(at), text.substr(at + 7, end - at - 7)});
            at = end;
        }
    }
    size_t shown = configs.size();
    EXPECT_GE(shown, 1u) << "no ```ini block in the README";
    for (const auto& entry : fs::directory_iterator(LIGHTBAR_SOURCE_DIR "/examples"))
        if (entry.path().extension() == ".cfg")
            configs.push_back({entry.path().string(), read_text(entry.path().string())});
    EXPECT_GT(configs.size(), shown) << "no example in examples/";
    for (const auto& [where, text] : configs) {
        SCOPED_TRACE(where);
        TempFile file(text);
        ChildResult checked = run_command({BINARY, "check", "--strict", file.path()});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.out, "0 errors, 0 warnings\n");
        EXPECT_EQ(checked.err, "");
    }
}

// The example script tells a choice, a cancel and a stray key apart by the
// exit status alone.
TEST(Manual, TheExampleScriptActsOnTheStatus)
{
    struct Case {
        const char* keys;
        int status;
        std::string out;
    } cases[] = {
        {"\r", 0, "open a file\n"},
        {"q", 0, "quit\n"},
        {"\x1b[C\r", 0, "chose u\n"},
        {"\x1b", 1, "cancelled\n"},
        {"\x03", 1, "cancelled\n"},
        {"z", 1, "no item has that key\n"},
        {"", 3, ""},
    };
    const std::string ended = "lightbar: the input ended before a key was chosen\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ChildResult ran = run_command(
            {"/usr/bin/env", "LIGHTBAR=" + BINARY, "/bin/sh", LIGHTBAR_SOURCE_DIR "/examples/choose.sh"}, c.keys);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.status == 3 ? ended : "");
    }
}

// A transcript "$ lightbar check NAME" in the docs shows what check prints
// for the configuration in the block just before it.
TEST(Manual, CheckTranscriptsInTheDocsAreWhatCheckPrints)
{
    std::string text = read_text(LIGHTBAR_SOURCE_DIR "/docs/tools.md");
    int transcripts = 0;
    ScratchDir scratch;
    const std::string& dir = scratch.path();
    for (size_t at = 0; (at = text.find("```\n$ lightbar check ", at)) != std::string::npos; ++at) {
        size_t name_at = at + 4 + 17;
        std::string name = text.substr(name_at, text.find('\n', name_at) - name_at);
        size_t body = text.find('\n', name_at) + 1;
        size_t end = text.find("\n$ ", body);
        size_t fence = text.find("```", body);
        std::string shown = end < fence ? text.substr(body, end + 1 - body) : text.substr(body, fence - body);
        // The configuration: the fenced block that ends just before.
        size_t config_end = text.rfind("```", at - 1);
        size_t config_begin = text.rfind("```\n", config_end - 1);
        ASSERT_NE(config_begin, std::string::npos);
        std::string config = text.substr(config_begin + 4, config_end - config_begin - 4);
        SCOPED_TRACE(name);
        std::ofstream(dir + "/" + name, std::ios::binary) << config;
        ChildResult checked = run_command({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" check \"$2\"", BINARY, dir, name});
        EXPECT_EQ(checked.out, shown);
        ++transcripts;
    }
    EXPECT_GE(transcripts, 2);
}

}  // namespace
}  // namespace lightbar::testing
