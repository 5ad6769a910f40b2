/*
 * Registers and checks the options for serving a remote caller, then runs the menu once for that
 * caller. serve works out the link first, from the defaults or a drop file, and opens its files
 * and terminal. It then stacks the output layers over the connection, loads the configuration,
 * switches the line or terminal modes and starts the runner. Keys and output share one event loop.
 * Whatever can be refused is refused before caller.open(), and afterwards the output is flushed
 * and the modes restored before the exit status is worked out.
 */
#include "remote/serve.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "screenmodel/screen_repaint.h"
#include "remote/caller_output.h"
#include "session/session_keys.h"
#include "session/signals.h"
#include "terminal/serial_line.h"
#include "remote/door32.h"
#include "terminal/charset.h"
#include "terminal/outputs.h"
#include "terminal/terminal.h"

namespace lightbar::remote {
namespace {

constexpr int EXIT_SETUP_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double DEFAULT_IDLE_SECONDS = 600;
// 5,270,400 minutes; misused_option multiplies it by 60, so the longest timeout accepted is
// 316,224,000 seconds.
constexpr long MOST_MINUTES = 10L * 366 * 24 * 60;

using Complain = std::function<void(const std::string& message)>;

using session::Clock;
using session::milliseconds_of;

// Opens an output the options name, if any; false after one line on
// standard error when it cannot be.
bool open_output(const std::string& path, terminal::OwnedFd& file, const Complain& complain)
{
    // An empty path counts as success and leaves `file` as it was, which is why serve tests
    // screen.fd before using it.
    std::string error;
    if (path.empty() || terminal::open_output_file(path, file, error))
        return true;
    complain(path + ": " + error);
    return false;
}

// How the caller is reached, worked out before anything is drawn.
struct Link {
    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    Protocol protocol = Protocol::telnet;
    bool local_terminal = false;  // door type 0: the caller is at this terminal
    bool serial = false;
    std::optional<Clock::time_point> time_up;
    double default_idle = DEFAULT_IDLE_SECONDS;
};

// The link a drop file names; false (after one line on standard error)
// when the file is damaged or asks for what the menu cannot do.
bool door_link(const std::string& path, Link& link, const Complain& complain)
{
    DropFile drop;
    std::string used, error;
    if (!load_door32(path, drop, used, error)) {
        complain(used + ": " + error);
        return false;
    }
    if (drop.emulation == Emulation::ascii) {
        complain(used + ": the caller's terminal is ASCII only (emulation 0); the menu needs ANSI");
        return false;
    }
    if (!check_handle(drop, error)) {
        complain(used + ": " + error);
        return false;
    }
    // Ten years and more is no limit (and would not fit the clock).
    if (drop.minutes_left < MOST_MINUTES)
        link.time_up = Clock::now() + std::chrono::minutes(drop.minutes_left);
    switch (drop.comm_type) {
    case CommType::telnet:
        link.in = link.out = drop.handle;
        link.protocol = Protocol::telnet;
        break;
    case CommType::serial:
        link.in = link.out = drop.handle;
        link.protocol = Protocol::raw;
        link.serial = true;
        break;
    // in and out keep their defaults here; serve replaces both once it has opened the terminal.
    case CommType::local:
        link.protocol = Protocol::raw;
        link.local_terminal = true;
        link.default_idle = 0;  // a local terminal waits as long as it takes
        break;
    }
    return true;
}

}  // namespace

void add_serve_options(CLI::App& command, ServeOptions& options)
{
    command.add_flag("--telnet", options.telnet,
                     "Standard input and output are a telnet connection to the caller");
    command.add_option("--door32", options.door32, "Serve the caller that the DOOR32.SYS drop file FILE names")
        ->type_name("FILE");
    // Kept so that misused_option can ask each one whether it was given. The pointers belong to
    // `command`, which must outlive their use. --idle-timeout stays out of the list because it is
    // allowed without a connection.
    options.serving_only = {
        command.add_flag("--console", options.console,
                         "With --telnet or --door32: the controlling terminal is the sysop's console"),
        command.add_option("--result", options.result,
                           "With --telnet or --door32: write the keystrokes handed back to FILE")
            ->type_name("FILE"),
        command.add_option("--write-timeout", options.write_timeout,
                           "Hang up when a write to the caller stays blocked SECONDS (default 30)")
            ->type_name("SECONDS"),
    };
    command.add_option("--idle-timeout", options.idle_timeout,
                       "Hang up after SECONDS without a key, 0 never (default 600 on a connection, none on a terminal)")
        ->type_name("SECONDS");
}

std::string misused_option(const ServeOptions& options)
{
    if (options.telnet && !options.door32.empty())
        return "--telnet and --door32 exclude each other";
    constexpr double MOST_SECONDS = MOST_MINUTES * 60.0;
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(options.write_timeout > 0 && options.write_timeout <= MOST_SECONDS))
        return "--write-timeout: SECONDS must be more than 0 and at most " + std::to_string(long(MOST_SECONDS));
    if (options.idle_timeout && !(*options.idle_timeout >= 0 && *options.idle_timeout <= MOST_SECONDS))
        return "--idle-timeout: SECONDS must be 0 or more and at most " + std::to_string(long(MOST_SECONDS));
    if (serving(options))
        return {};
    // Reached only without a connection; the first listed option that was given is the one
    // reported.
    for (const CLI::Option* option : options.serving_only)
        if (option->count() > 0)
            return option->get_name() + " needs --telnet or --door32";
    return {};
}

bool serving(const ServeOptions& options) { return options.telnet || !options.door32.empty(); }

int serve(const ServeOptions& options, const RunSetup& setup)
{
    session::signals::ignore_broken_pipe();  // a caller gone is seen in the write's result
    Link link;
    const Complain& complain = setup.complain;
    if (!options.door32.empty() && !door_link(options.door32, link, complain))
        return EXIT_USAGE;

    auto charset = terminal::charset_named(setup.charset);
    std::chrono::milliseconds write_timeout = milliseconds_of(options.write_timeout);
    // A value given by the user wins over the link's default, even 0, which leaves the idle limit
    // off below.
    double idle = options.idle_timeout.value_or(link.default_idle);
    std::chrono::milliseconds idle_limit = milliseconds_of(idle);

    terminal::OwnedFd result, screen;
    if (!open_output(options.result, result, complain) || !open_output(setup.screen, screen, complain))
        return EXIT_USAGE;

    // The caller's own terminal (door type 0), or the sysop's console.
    terminal::Terminal terminal;
    std::string error;
    if (link.local_terminal) {
        if (!terminal.open(error)) {
            complain(error);
            return EXIT_SETUP_FAILED;
        }
        link.in = link.out = terminal.fd();
    }
    // For a local caller the terminal is already open and is not opened again as a console. When a
    // console cannot be opened the run goes on without one, unlike a local caller's terminal,
    // which the run cannot do without.
    bool console = options.console && !link.local_terminal && terminal.open(error);

    // Declaration order matters from here on: each object is built from references to earlier
    // ones, and C++ destroys them in reverse.
    session::EventLoop loop;
    session::SessionKeys keys(loop, link.in, true, session::SessionKeys::AtInputEnd::hang_up);
    if (idle > 0)
        keys.end_when_idle(idle_limit);
    if (link.time_up)
        keys.end_at(*link.time_up);
    CallerOutput caller(link.out, link.protocol, loop, keys, write_timeout);
    // Attached to the keys only for telnet; on a raw link the input bytes must not be read as
    // telnet commands.
    TelnetInput telnet_input(caller);
    if (link.protocol == Protocol::telnet)
        keys.decode_with(&telnet_input);
    // The farewell is flushed at once so that it goes out before the session ends. idle_limit is
    // copied, while `caller` is captured by reference.
    keys.on_limit([&caller, idle_limit](session::SessionEnd reason) {
        caller.write(farewell(reason, idle_limit));
        caller.flush();
    });
    // What the caller has been shown, to repaint a console or local
    // terminal after a suspended run resumes.
    screenmodel::ModelledOutput shown(caller);
    // The menu's output passes through the character set, then the screen model, then the caller,
    // so the model holds what was sent on after conversion.
    terminal::CharsetOutput translated(shown, *charset);
    HostServices host(translated, keys);
    // Loaded before any mode is changed or the caller's connection is opened, so a bad
    // configuration is reported on an undisturbed terminal.
    if (!setup.open(host, error)) {
        complain(setup.config + ": " + error);
        return EXIT_USAGE;
    }

    terminal::SerialLine line;
    if (link.serial && !line.enter(link.in, error)) {
        complain("handle " + std::to_string(link.in) + ": " + error);
        return EXIT_SETUP_FAILED;
    }
    if (link.local_terminal || console) {
        if (!terminal.enter(terminal::TerminalOptions{}, error)) {
            complain(error);
            return EXIT_SETUP_FAILED;
        }
        // Lets the loop react to signals while it waits; the inner function supplies the repaint
        // from the model of what the caller has seen.
        loop.wake_on(session::signals::wake_fd(), [&terminal, &shown] {
            return terminal.attend([&shown] { return screenmodel::repaint(shown.model()); });
        });
        // The sysop's console is an extra source of keys and an extra copy of the output; a local
        // caller's terminal is already the link itself.
        if (console) {
            loop.watch_console(terminal.fd());
            caller.add_console(terminal.fd());
        }
    } else if (link.serial) {
        // No terminal deals with a suspend: a signal that ends the run is
        // all there is to attend to.
        loop.wake_on(session::signals::wake_fd(), [] {
            return session::signals::caught() ? session::Verdict::end_run : session::Verdict::go_on;
        });
    }
    if (screen.fd >= 0)
        caller.add_copy(screen.fd);
    caller.open();

    // argv needs writable characters, so the strings are local copies that live until the runner
    // returns; the closing null is not counted in the 2.
    std::string program = "lightbar";
    std::string config = setup.config;
    char* argv[] = {program.data(), config.data(), nullptr};
    RunEnd end = setup.runner(host, 2, argv);
    // Outer layer first: text still held in the conversion has to reach `caller` before that is
    // flushed.
    translated.flush();
    caller.flush();

    // Modes go back before a caught signal is acted on, so that ending the process there does not
    // leave the line or terminal in the run's mode.
    line.restore();
    terminal.restore();
    if (int signo = session::signals::caught())
        session::signals::die_of(signo);
    // A failed screen copy does not stop the run; it is reported here and passed to finish, which
    // decides the exit status.
    bool copy_failed = caller.copy_error() != 0;
    if (copy_failed)
        complain(setup.screen + ": " + std::strerror(caller.copy_error()));
    return setup.finish(end, host, result.fd, copy_failed);
}

}  // namespace lightbar::remote
