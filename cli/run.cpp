// lightbar run CONFIG: shows the menus of CONFIG and writes the keystrokes
// the menu hands back to standard output, so that `key=$(lightbar run
// menu.cfg)` works.
//
// Interactive when standard input is a terminal, or with --tty: the menus
// are drawn on the controlling terminal in raw mode, the keys are read from
// it with the terminal's key dialects translated, and the terminal is put
// back on every way out (and while the run is suspended).  Scripted
// otherwise: the keys are read from standard input byte for byte, and the
// terminal output goes to the file named by --screen (or nowhere).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/hand_back.h"
#include "cli/messages.h"
#include "cli/output_paths.h"
#include "emulator/emulated_host.h"
#include "screenmodel/screen_repaint.h"
#include "terminal/charset.h"
#include "session/session_keys.h"
#include "terminal/outputs.h"
#include "session/signals.h"
#include "terminal/terminal.h"
#include "platform/linked_plugin.h"
#include "remote/serve.h"

namespace lightbar::cli {
namespace {

// Runs the menu once on a host and tells how it ended.  The native plug-in
// linked into this program is the default engine.
using Runner = std::function<RunEnd(HostServices&, int argc, char** argv)>;

struct RunOptions {
    std::string config;
    ConfigOpener open;  // how the configuration is opened; none: read the file `config`
    std::string screen;  // scripted: the terminal output; interactive: a copy of it
    bool in_place = false;
    bool tty = false;  // the controlling terminal even when standard input is no terminal
    std::string charset = "raw";  // of the item texts: what the terminal is sent
    // Options that choose another engine go here.
    std::string image;  // --image FILE: the DOS plug-in image, run in the emulated x86 host
    remote::ServeOptions serve;  // --telnet, --door32: a caller on a connection
};

// ---- Engine selection --------------------------------------------------
// The one place where the engine of a run is chosen.  An option that runs
// the menu some other way (a plug-in image in an emulator, for instance)
// registers itself in add_engine_options and returns its runner here.
void add_engine_options(CLI::App& command, RunOptions& options)
{
    command.add_option("--image", options.image, "Run the DOS plug-in image FILE in the emulated x86 host")
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));  // help shows FILE, not FILE:FILE
}

// Why the emulated machine stopped, when it faulted; reported after the
// terminal is put back.
std::string engine_fault;
// The menu ran in the emulated machine, not in this program.
bool image_engine = false;

Runner choose_runner(const RunOptions& options)
{
    if (options.image.empty())
        return run_plugin;
    std::string image = options.image;
    image_engine = true;
    return [image](HostServices& host, int argc, char** argv) {
        ImageRun run = run_image(host, image, argc, argv);
        if (run.fault)
            engine_fault = run.message;
        return run.end;
    };
}
// -------------------------------------------------------------------------

// How a run that has ended becomes the exit status: an engine fault, a
// hang-up, or what was handed back (an item's hotkey, a cancel, another
// key), whose keystrokes go to `answer_fd` (-1: nowhere), character codes
// only and nothing added.  `output_failed`: the run's output could not all
// be written, which was reported.
int finish_run(RunEnd end, HostServices& host, const std::string& config, int answer_fd,
               const std::string& answer_name, bool output_failed)
{
    if (!engine_fault.empty()) {
        complain(engine_fault);
        return EXIT_IMAGE_FAULT;
    }
    // The linked plug-in's menus are still in memory; the image's are in
    // the emulated machine's, so for it they are loaded once more.
    std::set<uint8_t> hotkeys = image_engine ? reloaded_hotkeys(host, config) : linked_hotkeys();
    int status = exit_status(classify_hand_back(hotkeys, host.keyboard().keys()));
    if (output_failed)
        status = EXIT_FAILURE;
    if (end == RunEnd::hung_up)
        return EXIT_HUNG_UP;
    std::string chosen;
    for (uint16_t keystroke : host.keyboard().keys())
        chosen += static_cast<char>(keystroke & 0xFF);
    if (int failed = answer_fd >= 0 ? terminal::write_fully(answer_fd, chosen) : 0) {
        complain(answer_name, std::strerror(failed));
        status = EXIT_FAILURE;
    }
    return status;
}

// Why a run on this terminal ended with no key: "no key for 30 seconds".
std::string no_key_for(double seconds)
{
    char number[32];
    std::snprintf(number, sizeof number, "%g", seconds);
    return std::string("no key for ") + number + (seconds == 1 ? " second" : " seconds");
}

int run_menu(const RunOptions& options, const Runner& runner)
{
    std::string clash = output_clash(
        {{"the configuration", options.open ? "" : options.config}, {"the image", options.image}, FileRole::standard_input()},
        {{"--screen", options.screen}, FileRole::standard_output()});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    // Write errors are reported, not fatal.
    session::signals::ignore_broken_pipe();
    bool interactive = options.tty || ::isatty(STDIN_FILENO) != 0;

    terminal::Terminal terminal;
    std::string error;
    if (interactive && !terminal.open(error)) {
        if (options.tty)
            complain("--tty", "no controlling terminal (" + error + ")");
        else
            complain(error);
        return EXIT_FAILURE;
    }
    terminal::FdOutput output;
    session::EventLoop loop;
    session::SessionKeys keys(loop, interactive ? terminal.fd() : STDIN_FILENO, interactive,
                              interactive ? session::SessionKeys::AtInputEnd::hang_up
                                          : session::SessionKeys::AtInputEnd::idle_then_hang_up);
    // What the terminal shows, kept to repaint it after a suspended run resumes.
    screenmodel::ModelledOutput shown(output);
    terminal::CharsetOutput translated(shown, *terminal::charset_named(options.charset));
    HostServices host(translated, keys);

    // The configuration is read before anything is drawn, so that a file
    // that cannot be read is reported on a screen left as it was.
    if (!(options.open ? options.open(host, error) : host.open_config(options.config, error))) {
        complain(options.config, error);
        return EXIT_USAGE;
    }

    terminal::OwnedFd screen;
    if (!options.screen.empty() && !terminal::open_output_file(options.screen, screen, error)) {
        complain(options.screen, error);
        return EXIT_USAGE;
    }

    if (interactive) {
        terminal::TerminalOptions terminal_options;
        terminal_options.alternate_screen = !options.in_place;
        if (!terminal.enter(terminal_options, error)) {
            complain(error);
            return EXIT_FAILURE;
        }
        output.add(terminal.fd());
        loop.wake_on(session::signals::wake_fd(), [&terminal, &shown] {
            return terminal.attend([&shown] { return screenmodel::repaint(shown.model()); });
        });
    }
    if (screen.fd >= 0)
        output.add(screen.fd);
    double idle_seconds = options.serve.idle_timeout.value_or(0);
    if (idle_seconds > 0)
        keys.end_when_idle(session::milliseconds_of(idle_seconds));

    std::string program = "lightbar";
    std::string config = options.config;
    char* argv[] = {program.data(), config.data(), nullptr};
    RunEnd end = runner(host, 2, argv);
    output.flush();

    terminal.restore();
    if (int signo = session::signals::caught())
        session::signals::die_of(signo);
    if (keys.end_reason() == session::SessionEnd::idle)
        complain(no_key_for(idle_seconds));
    bool screen_failed = engine_fault.empty() && screen.fd >= 0 && output.error(screen.fd) != 0;
    if (screen_failed)
        complain(options.screen, std::strerror(output.error(screen.fd)));
    return finish_run(end, host, options.config, STDOUT_FILENO, "standard output", screen_failed);
}

// A caller on a connection (remote/serve.h), with this command's options.
int serve_caller(const RunOptions& options, const Runner& runner)
{
    std::string misuse = remote::misused_option(options.serve);
    if (!misuse.empty()) {
        complain(misuse);
        std::fputs("Try 'lightbar --help' for more information.\n", stderr);
        return EXIT_USAGE;
    }
    std::string clash = output_clash({{"the configuration", options.open ? "" : options.config},
                                      {"the image", options.image}, {"the drop file", options.serve.door32}},
                                     {{"--screen", options.screen}, {"--result", options.serve.result}});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    remote::RunSetup setup;
    setup.config = options.config;
    setup.screen = options.screen;
    setup.charset = options.charset;
    setup.runner = runner;
    setup.open = [&options](HostServices& host, std::string& error) {
        return options.open ? options.open(host, error) : host.open_config(options.config, error);
    };
    setup.finish = [&options](RunEnd end, HostServices& host, int answer_fd, bool output_failed) {
        return finish_run(end, host, options.config, answer_fd, options.serve.result, output_failed);
    };
    setup.complain = [](const std::string& message) { complain(message); };
    return remote::serve(options.serve, setup);
}

}  // namespace

MenuRun add_run_options(CLI::App& command)
{
    auto options = std::make_shared<RunOptions>();
    command.add_option("--screen", options->screen,
                       "Write the terminal output to FILE (interactive: a copy)")
        ->type_name("FILE");
    command.add_flag("--tty", options->tty,
                     "Keys from and drawing on the controlling terminal, whatever standard input is");
    command.add_flag("--in-place", options->in_place,
                     "Paint over the current screen instead of the alternate screen");
    command.add_option("--charset", options->charset,
                       "Character set of the menu texts: raw (bytes as they are, the default) or cp437")
        ->type_name("NAME")
        ->check(CLI::IsMember({"raw", "cp437"}));
    add_engine_options(command, *options);
    remote::add_serve_options(command, options->serve);
    return [options](const std::string& name, const ConfigOpener& open) {
        RunOptions run = *options;
        run.config = name;
        run.open = open;
        if (remote::serving(run.serve) || !remote::misused_option(run.serve).empty())
            return serve_caller(run, choose_runner(run));
        return run_menu(run, choose_runner(run));
    };
}

Action add_run_command(CLI::App& app)
{
    auto config = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "run", "Show the menus of CONFIG and print the key chosen");
    command->footer(std::string("Interactive when standard input is a terminal (or with --tty); otherwise the\n"
                                "keys are read from standard input.  The keys handed back are written to\n"
                                "standard output.\n") +
                    RUN_EXIT_STATUSES);
    command->add_option("CONFIG", *config, "Menu configuration file")->required();
    MenuRun run = add_run_options(*command);
    return [config, run] { return run(*config, {}); };
}

}  // namespace lightbar::cli
