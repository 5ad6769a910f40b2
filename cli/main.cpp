// lightbar: run, check and preview lightbar menus on a terminal, or a menu
// given on the command line.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/commands.h"

#ifndef LIGHTBAR_VERSION
#define LIGHTBAR_VERSION "0"
#endif

namespace {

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
    if (!occupy_standard_descriptors()) {
        lightbar::cli::complain("/dev/null", std::strerror(errno));
        return EXIT_FAILURE;
    }
    CLI::App app{"lightbar - a lightbar menu for ANSI terminals", "lightbar"};
    app.set_version_flag("--version", "lightbar " LIGHTBAR_VERSION);
    app.require_subcommand(1);

    struct Entry {
        CLI::App* command;
        lightbar::cli::Action action;
    };
    std::vector<Entry> entries;
    auto add = [&](lightbar::cli::Action (*make)(CLI::App&)) {
        size_t before = app.get_subcommands({}).size();
        lightbar::cli::Action action = make(app);
        entries.push_back({app.get_subcommands({})[before], std::move(action)});
    };
    // When the first argument names a command, only that command's parser
    // is built: building all of them costs a run more instructions than
    // reading and painting a full menu.  Anything else (no command, --help,
    // a misspelt one) gets them all, for the help and the error.
    const struct {
        const char* name;
        lightbar::cli::Action (*make)(CLI::App&);
    } commands[] = {
        {"run", lightbar::cli::add_run_command},
        {"menu", lightbar::cli::add_menu_command},
        {"check", lightbar::cli::add_check_command},
        {"preview", lightbar::cli::add_preview_command},
    };
    const char* named = argc > 1 ? argv[1] : "";
    bool known = false;
    for (const auto& command : commands)
        known = known || std::strcmp(command.name, named) == 0;
    for (const auto& command : commands)
        if (!known || std::strcmp(command.name, named) == 0)
            add(command.make);

    try {
        app.parse(argc, argv);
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
        if (entry.command->parsed())
            return entry.action();
    return lightbar::EXIT_USAGE;
}
