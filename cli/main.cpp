// lightbar: run, check and preview lightbar menus on a terminal.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"

#ifndef LIGHTBAR_VERSION
#define LIGHTBAR_VERSION "0"
#endif

int main(int argc, char** argv)
{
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
    add(lightbar::cli::add_run_command);
    add(lightbar::cli::add_check_command);
    add(lightbar::cli::add_preview_command);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "lightbar: %s\nTry 'lightbar --help' for more information.\n", e.what());
        return lightbar::cli::EXIT_USAGE;
    }
    for (auto& entry : entries)
        if (entry.command->parsed())
            return entry.action();
    return lightbar::cli::EXIT_USAGE;
}
