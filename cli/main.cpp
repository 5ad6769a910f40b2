// lightbar: run, check and preview lightbar menus on a terminal, or a menu
// given on the command line.  The one user of the command-line parser's
// library: the commands register their options through cli/command_line.h.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "screenmodel/text_width.h"

#ifndef LIGHTBAR_VERSION
#define LIGHTBAR_VERSION "0"
#endif

namespace {

// Help whose usage line names the arguments the options leave, which the
// parser itself does not take.
class ExtrasHelp : public CLI::Formatter {
public:
    explicit ExtrasHelp(std::string extras) : extras_(std::move(extras)) {}
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        size_t end = usage.find_last_not_of('\n') + 1;
        return usage.substr(0, end) + " " + extras_ + usage.substr(end);
    }

private:
    std::string extras_;
};

// A subcommand's options, registered on the parser.
class ParsedCommand : public lightbar::cli::Command {
public:
    explicit ParsedCommand(CLI::App& app) : app_(app) {}

    bool keeps_extras() const { return keeps_extras_; }

    void footer(const std::string& text) override { app_.footer(text); }
    void argument(const std::string& name, std::string& value, const std::string& help) override
    {
        app_.add_option(name, value, help)->required();
    }
    void flag(const std::string& name, bool& value, const std::string& help) override
    {
        app_.add_flag(name, value, help);
    }
    void option(const std::string& name, std::string& value, const std::string& help, const std::string& type) override
    {
        app_.add_option(name, value, help)->type_name(type);
    }
    void option(const std::string& name, double& value, const std::string& help, const std::string& type) override
    {
        app_.add_option(name, value, help)->type_name(type);
    }
    void option(const std::string& name, std::optional<double>& value, const std::string& help,
                const std::string& type) override
    {
        app_.add_option(name, value, help)->type_name(type);
    }
    void option(const std::string& name, unsigned& value, const std::string& help, const std::string& type) override
    {
        app_.add_option(name, value, help)->type_name(type);
    }
    void option(const std::string& name, std::vector<std::string>& values, const std::string& help,
                const std::string& type) override
    {
        app_.add_option(name, values, help)->type_name(type)->allow_extra_args(false);
    }
    void choice(const std::string& name, std::string& value, const std::string& help, const std::string& type,
                const std::vector<std::string>& choices) override
    {
        app_.add_option(name, value, help)->type_name(type)->check(CLI::IsMember(choices));
    }
    void existing_file(const std::string& name, std::string& value, const std::string& help,
                       const std::string& type) override
    {
        app_.add_option(name, value, help)
            ->type_name(type)
            ->check(CLI::Validator(CLI::ExistingFile).description(""));  // help shows FILE, not FILE:FILE
    }
    void keep_extras(const std::string& usage) override
    {
        app_.allow_extras();
        app_.formatter(std::make_shared<ExtrasHelp>(usage));
        keeps_extras_ = true;
    }
    bool given(const std::string& name) const override { return app_.get_option(name)->count() > 0; }
    std::vector<std::string> remaining() const override { return app_.remaining(); }
    std::vector<std::string> operands() const override { return operands_; }

    // Where the options of a command that keeps extras end: the index of
    // the first "--" in `argv` from `first` on that is no option's value
    // (argc when there is none).  What follows it is kept as the operands
    // and never parsed.
    int end_of_options(int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i) {
            std::string argument = argv[i];
            if (argument == "--") {
                operands_.assign(argv + i + 1, argv + argc);
                return i;
            }
            if (argument.rfind("--", 0) != 0 || argument.find('=') != std::string::npos)
                continue;
            const CLI::Option* option = app_.get_option_no_throw(argument);
            if (option && option->get_items_expected_min() > 0)
                ++i;  // its value, whatever it looks like
        }
        return argc;
    }

private:
    CLI::App& app_;
    bool keeps_extras_ = false;
    std::vector<std::string> operands_;
};

// Descriptors 0, 1 and 2 are kept taken for the whole run, so that no file
// opened later (the terminal, a --screen file) becomes standard output by
// accident and receives the answer.  One that was closed gets /dev/null,
// opened for reading only: reads of it end at once, and writes to it fail
// (EBADF) as writes to the closed descriptor would, so an answer that cannot
// be delivered is still reported.
bool occupy_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened != fd) {  // the lower ones are taken, so only a failure lands here
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

// --help and --version print on standard output: a failure to print is
// status 1 with a message.
int printed(int status) { return lightbar::cli::standard_output_written() ? status : EXIT_FAILURE; }

}  // namespace

int main(int argc, char** argv)
{
    // Texts are measured in the user's character type; every other category
    // stays the C locale's, so numbers read and print the same everywhere.
    lightbar::screenmodel::adopt_user_character_type();
    if (!occupy_standard_descriptors()) {
        lightbar::cli::complain("/dev/null", std::strerror(errno));
        return EXIT_FAILURE;
    }
    CLI::App app{"lightbar - a lightbar menu for ANSI terminals", "lightbar"};
    app.set_version_flag("--version", "lightbar " LIGHTBAR_VERSION);
    app.require_subcommand(1);

    struct Entry {
        CLI::App* app;
        std::unique_ptr<ParsedCommand> command;
        lightbar::cli::Action action;
    };
    std::vector<Entry> entries;
    // When the first argument names a command, only that command's parser
    // is built: building all of them costs a run more instructions than
    // reading and painting a full menu.  Anything else (no command, --help,
    // a misspelt one) gets them all, for the help and the error.
    const char* named = argc > 1 ? argv[1] : "";
    bool known = false;
    std::string names;
    for (const auto& command : lightbar::cli::COMMANDS) {
        known = known || std::strcmp(command.name, named) == 0;
        names += names.empty() ? "" : ", ";
        names += command.name;
    }
    // A first argument that is no option and no command is named back with
    // the commands there are, rather than the parser's "a subcommand is
    // required".
    if (!known && named[0] != '\0' && named[0] != '-') {
        lightbar::cli::complain(std::string("unknown command '") + named + "'; the commands are " + names);
        std::fputs("Try 'lightbar --help' for more information.\n", stderr);
        return lightbar::EXIT_USAGE;
    }
    for (const auto& command : lightbar::cli::COMMANDS) {
        if (known && std::strcmp(command.name, named) != 0)
            continue;
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        auto parsed = std::make_unique<ParsedCommand>(*sub);
        lightbar::cli::Action action = command.add(*parsed);
        entries.push_back({sub, std::move(parsed), std::move(action)});
    }

    // A command that keeps the arguments its options leave takes those after
    // "--" as they are; for the others the parser refuses them, as any extra.
    int parsed = argc;
    for (const auto& entry : entries)
        if (known && entry.command->keeps_extras())
            parsed = entry.command->end_of_options(argc, argv, 2);

    try {
        app.parse(parsed, argv);
    } catch (const CLI::CallForHelp& e) {
        errno = 0;
        return printed(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        errno = 0;
        return printed(app.exit(e));
    } catch (const CLI::ParseError& e) {
        lightbar::cli::complain(e.what());
        std::fputs("Try 'lightbar --help' for more information.\n", stderr);
        return lightbar::EXIT_USAGE;
    }
    for (auto& entry : entries)
        if (entry.app->parsed())
            return entry.action();
    return lightbar::EXIT_USAGE;
}
