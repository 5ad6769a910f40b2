#include "run/run_menu.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "emulator/emulated_host.h"
#include "platform/linked_plugin.h"
#include "remote/caller_output.h"
#include "remote/door32.h"
#include "remote/link.h"
#include "run/background.h"
#include "run/caller_frame.h"
#include "run/status_line.h"
#include "run/config_input.h"
#include "run/diagnostics.h"
#include "run/exit_status.h"
#include "run/hand_back.h"
#include "run/messages.h"
#include "run/output_paths.h"
#include "run/script_run.h"
#include "run/served_end.h"
#include "screenmodel/screen_repaint.h"
#include "session/session_keys.h"
#include "signals/signals.h"
#include "terminal/charset.h"
#include "terminal/outputs.h"
#include "terminal/serial_line.h"
#include "terminal/terminal.h"

namespace lightbar::run {
namespace {

constexpr double MOST_SECONDS = remote::MOST_MINUTES_LEFT * 60.0;

// Why the emulated machine stopped, when it faulted; reported after the
// terminal is put back.
std::string engine_fault;

// The one place where the engine of a run is chosen.
Runner runner_of(const Engine& engine)
{
    if (engine.image.empty())
        return run_plugin;
    std::string image = engine.image;
    return [image](HostServices& host, int argc, char** argv) {
        ImageRun run = run_image(host, image, argc, argv);
        if (run.fault)
            engine_fault = run.message;
        return run.end;
    };
}

// What the user is sent, as it passes on to `device`: translated to the
// character set, and kept as a screen model to repaint a terminal after a
// suspended run resumes.
struct OutputChain {
    OutputChain(Output& device, terminal::Charset charset) : shown(device), translated(shown, charset) {}
    screenmodel::ModelledOutput shown;
    terminal::CharsetOutput translated;
};

// Reads the configuration into the host before anything is drawn; false
// after one line on standard error when it cannot be.
bool config_opened(const RunOptions& options, HostServices& host)
{
    std::string error;
    if (options.open ? options.open(host, error) : host.open_config(options.config, error))
        return true;
    complain(options.config, error);
    return false;
}

// A served run's configuration: a FIFO or a pipe is read under the idle
// limit (none when 0).
bool served_config_opened(const RunOptions& options, HostServices& host, std::chrono::milliseconds idle)
{
    if (options.open || !is_stream_config(options.config))
        return config_opened(options, host);
    std::string bytes, error;
    std::optional<std::chrono::milliseconds> limit;
    if (idle.count() > 0)
        limit = idle;
    if (read_stream_config(options.config, limit, bytes, error) &&
        host.open_config_bytes(options.config, bytes, error))
        return true;
    complain(options.config, error);
    return false;
}

// --hotkeys-only: the keys the menu acts on pass, no other.  The linked
// plug-in's hotkeys are read from its table once it is loaded (at the first
// key); the image's menus are in the emulated machine, so for it the same
// loading code reads the configuration the host holds, before the run.
void keep_hotkeys_only(const RunOptions& options, HostServices& host, session::SessionKeys& keys)
{
    if (!options.hotkeys_only)
        return;
    std::function<std::set<uint8_t>()> hotkeys = linked_hotkeys;
    if (!options.engine.image.empty()) {
        std::set<uint8_t> loaded = reloaded_hotkeys(host, options.config);
        hotkeys = [loaded] { return loaded; };
    }
    keys.keep_only(session::HotkeysOnly(std::move(hotkeys)));
}

// What attends to a caught signal on `terminal`: a suspend and resume
// repaints what `chain` shows.
std::function<session::Verdict()> attend_of(terminal::Terminal& terminal, OutputChain& chain)
{
    return [&terminal, &chain] {
        return terminal.attend([&chain] { return screenmodel::repaint(chain.shown.model()); });
    };
}

// Enters `terminal` and wires its signals to the loop.
bool enter_terminal(terminal::Terminal& terminal, const terminal::TerminalOptions& terminal_options,
                    session::EventLoop& loop, OutputChain& chain, std::string& error)
{
    if (!terminal.enter(terminal_options, error))
        return false;
    loop.wake_on(signals::wake_fd(), attend_of(terminal, chain));
    return true;
}

// Runs the engine on `host` with the configuration as its one argument.
RunEnd run_engine(const RunOptions& options, HostServices& host)
{
    std::string program = "lightbar";
    std::string config = options.config;
    char* argv[] = {program.data(), config.data(), nullptr};
    return runner_of(options.engine)(host, 2, argv);
}

// A signal that asked for the end, once every device is put back, ends the
// process by that signal.
void end_by_caught_signal()
{
    if (int signo = signals::caught())
        signals::die_of(signo);
}

// How a run that has ended becomes the exit status: an engine fault, a
// hang-up, or what was handed back (an item's hotkey, a cancel, another
// key), whose keystrokes go to `answer_fd` (-1: nowhere), character codes
// only and nothing added.  `output_failed`: the run's output could not all
// be written, which was reported.
int finish_run(RunEnd end, HostServices& host, const RunOptions& options, int answer_fd,
               const std::string& answer_name, bool output_failed)
{
    if (!engine_fault.empty()) {
        complain(engine_fault);
        return EXIT_IMAGE_FAULT;
    }
    // The linked plug-in's menus are still in memory; the image's are in
    // the emulated machine's, so for it they are loaded once more.
    std::set<uint8_t> hotkeys =
        options.engine.image.empty() ? linked_hotkeys() : reloaded_hotkeys(host, options.config);
    int status = exit_status(classify_hand_back(hotkeys, host.keyboard().keys()));
    if (output_failed)
        status = EXIT_FAILED;
    if (end == RunEnd::hung_up)
        return EXIT_HUNG_UP;
    std::string chosen = answer_of(options, host, host.keyboard().keys());
    if (int failed = answer_fd >= 0 ? terminal::write_fully(answer_fd, chosen) : 0) {
        complain(answer_name, std::strerror(failed));
        status = EXIT_FAILED;
    }
    return status;
}

// Opens an output the options name, if any; false after one line on
// standard error when it cannot be.
bool open_output(const std::string& path, terminal::OwnedFd& file)
{
    std::string error;
    if (path.empty() || terminal::open_output_file(path, file, error))
        return true;
    complain(path, error);
    return false;
}

// On this terminal, or scripted from standard input.
int run_here(const RunOptions& options)
{
    std::string keys_path = options.script.keys == "-" ? "" : options.script.keys;  // "-": standard input
    std::string clash = output_clash({{"the configuration", options.open ? "" : options.config},
                                      {"the image", options.engine.image}, {"--keys", keys_path},
                                      {"the background", options.background}, FileRole::standard_input()},
                                     {{"--screen", options.screen}, FileRole::standard_output()});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    // Write errors are reported, not fatal.
    signals::ignore_broken_pipe();
    bool interactive = options.script.keys.empty() && (options.tty || ::isatty(STDIN_FILENO) != 0);
    terminal::OwnedFd keys_file;
    int keys_fd = interactive ? -1 : scripted_keys_fd(options.script, keys_file);
    if (!interactive && keys_fd < 0)
        return EXIT_USAGE;

    terminal::Terminal terminal;
    std::string error;
    if (interactive && !terminal.open(error)) {
        if (options.tty)
            complain(options.script.tty_needed_by, "no controlling terminal (" + error + ")");
        else
            complain(error);
        return EXIT_FAILED;
    }
    terminal::FdOutput output;
    session::EventLoop loop;
    session::SessionKeys keys(loop, interactive ? terminal.fd() : keys_fd, interactive,
                              interactive ? session::SessionKeys::AtInputEnd::hang_up
                                          : session::SessionKeys::AtInputEnd::idle_then_hang_up);
    OutputChain chain(output, *terminal::charset_named(options.charset));
    HostServices host(chain.translated, keys);

    // The configuration is read before anything is drawn, so that a file
    // that cannot be read is reported on a screen left as it was.
    terminal::OwnedFd screen;
    std::string art;
    if (!config_opened(options, host) || !open_output(options.screen, screen) ||
        !background_read(options.background, art))
        return EXIT_USAGE;
    keep_hotkeys_only(options, host, keys);

    if (interactive && !menus_fit_terminal(options, host, terminal.fd()))
        return EXIT_FAILED;
    if (interactive) {
        terminal::TerminalOptions terminal_options;
        terminal_options.alternate_screen = !options.in_place;
        if (!enter_terminal(terminal, terminal_options, loop, chain, error)) {
            complain(error);
            return EXIT_FAILED;
        }
        output.add(terminal.fd());
        // The art is drawn before the copy of the paint starts.
        chain.translated.write(art);
        chain.translated.flush();
    }
    if (screen.fd >= 0)
        output.add(screen.fd);
    double idle_seconds = options.serve.idle_timeout.value_or(0);
    std::chrono::milliseconds idle_limit = session::milliseconds_of(idle_seconds);
    if (idle_seconds > 0)
        keys.end_when_idle(idle_limit);

    if (!options.script.before_paint.empty())
        chain.translated.write(options.script.before_paint);
    RunEnd end = run_engine(options, host);
    output.flush();

    terminal.restore();
    end_by_caught_signal();
    if (keys.end_reason() == session::SessionEnd::idle)
        complain("no key for " + session::seconds_text(idle_seconds));
    if (!interactive && keys.end_reason() == session::SessionEnd::closed)
        complain("the input ended before a key was chosen");
    bool screen_failed = engine_fault.empty() && screen.fd >= 0 && output.error(screen.fd) != 0;
    if (screen_failed)
        complain(options.screen, std::strerror(output.error(screen.fd)));
    return finish_run(end, host, options, STDOUT_FILENO, "standard output", screen_failed);
}

// The sysop's console for a served run, when it may be had: in the
// foreground, held by no other session, and not the caller's own line.
// Otherwise the run goes on without it, after one line saying why.
bool open_console(terminal::Terminal& terminal, const remote::Link& link, std::chrono::milliseconds write_timeout)
{
    std::string error;
    if (!terminal.open_console(static_cast<long>(write_timeout.count()), error)) {
        complain("--console", error + "; going on without it");
        return false;
    }
    if (link.serial && terminal::same_terminal(terminal.fd(), link.in)) {
        complain("--console", "the console is the caller's line; going on without it");
        return false;
    }
    // A console that the sysop's shell puts in the background later must
    // not stop the session.
    signals::ignore_terminal_stops();
    return true;
}

// A caller on a connection.
int serve(const RunOptions& options)
{
    const ServeOptions& serve = options.serve;
    diagnostics::serve_on(serve.telnet ? STDOUT_FILENO : -1);
    std::string clash = output_clash({{"the configuration", options.open ? "" : options.config},
                                      {"the image", options.engine.image},
                                      {"the drop file", serve.door32.empty() ? "" : remote::door32_path(serve.door32)},
                                      {"the background", options.background}},
                                     {{"--screen", options.screen}, {"--result", serve.result}});
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    signals::ignore_broken_pipe();  // a caller gone is seen in the write's result
    remote::Link link;
    std::string error;
    if (!serve.door32.empty() && !remote::door_link(serve.door32, link, error)) {
        complain(error);
        return EXIT_USAGE;
    }
    diagnostics::serve_on(link.out);
    // From here on the run ends with its end line, however it ends; a
    // session of the listener tells its ending to the listener instead,
    // which logs the call.
    struct EndLine {
        calls::Party caller;
        bool told_elsewhere;
        calls::CallEnd ending{calls::Ending::failed, ""};
        session::Clock::time_point started = session::Clock::now();
        void write()
        {
            if (!told_elsewhere)
                write_end_line(caller, ending, started);
            told_elsewhere = true;
        }
        ~EndLine() { write(); }
    } end_line{caller_party(link), serve.ended != nullptr};
    std::chrono::milliseconds write_timeout = session::milliseconds_of(serve.write_timeout);
    double idle = serve.idle_timeout.value_or(link.default_idle);
    std::chrono::milliseconds idle_limit = session::milliseconds_of(idle);

    terminal::OwnedFd result, screen;
    if (!open_output(serve.result, result) || !open_output(options.screen, screen))
        return EXIT_USAGE;

    // The caller's own terminal (door type 0), or the sysop's console.
    terminal::Terminal terminal;
    if (link.local_terminal) {
        if (!terminal.open(error)) {
            complain(error);
            return EXIT_FAILED;
        }
        link.in = link.out = terminal.fd();
    }
    bool console = serve.console && !link.local_terminal && open_console(terminal, link, write_timeout);

    session::EventLoop loop;
    session::SessionKeys keys(loop, link.in, true, session::SessionKeys::AtInputEnd::hang_up);
    if (idle > 0)
        keys.end_when_idle(idle_limit);
    if (link.time_up)
        keys.end_at(*link.time_up);
    remote::CallerOutput caller(link.out, link.protocol, loop, keys, write_timeout);
    if (serve.caller_arrives)
        caller.hold();
    remote::TelnetInput telnet_input(caller);
    if (link.protocol == remote::Protocol::telnet)
        keys.decode_with(&telnet_input);
    keys.keep_type_ahead();
    keys.on_limit([&caller, idle](session::SessionEnd reason) {
        caller.write(remote::farewell(reason, idle));
        caller.flush();
    });
    StatusLineOutput status_line(caller, console ? terminal.fd() : -1, on_line(serve.door32, link.in), link.time_up);
    OutputChain chain(status_line, *terminal::charset_named(options.charset));
    HostServices host(chain.translated, keys);
    if (serve.caller_arrives)
        host.at_first_poll = [&] {
            size_t sent = serve.caller_arrives(caller.held());
            // From here on this is the caller's own process, its signals
            // reset for this run where it was forked.
            keys.restart(session::Clock::now());
            end_line.started = session::Clock::now();
            caller.release(sent);
        };
    std::string art;
    if (!served_config_opened(options, host, idle > 0 ? idle_limit : std::chrono::milliseconds(0)) ||
        !background_read(options.background, art))
        return EXIT_USAGE;
    keep_hotkeys_only(options, host, keys);
    int lowest_row = lowest_drawn_row(host, options.config, art);
    // Armed before the devices are set up: its hook also has the ending
    // signals caught, for the run to end in order.
    ClosingFrame closing;
    if (!closing.arm(link.out, console ? terminal.fd() : -1, closing_frame(lowest_row), error)) {
        complain(error);
        return EXIT_FAILED;
    }

    terminal::SerialLine line;
    MinuteTicks ticks;  // the status line's, while a console with a time limit is attached
    if (link.serial && !line.enter(link.in, error)) {
        complain("handle " + std::to_string(link.in), error);
        return EXIT_FAILED;
    }
    if (link.local_terminal || console) {
        if (!enter_terminal(terminal, terminal::TerminalOptions{}, loop, chain, error)) {
            complain(error);
            return EXIT_FAILED;
        }
        if (console) {
            loop.watch_console(terminal.fd());
            caller.add_console(terminal.fd(), [&terminal, &loop] {
                const std::string said = "the console is not being read; going on without it";
                terminal.give_up_screen("\x1b[0m\r\nlightbar: " + said + "\r\n");
                loop.watch_console(-1);
                complain("--console", said);
            });
            if (status_line.shown() && status_line.time_up())
                ticks.attach(loop, *status_line.time_up(), [&status_line] { status_line.flush(); },
                             attend_of(terminal, chain));
        }
    } else {
        // No terminal deals with a suspend: a signal that ends the run is
        // all there is to attend to (the caller's closing frame catches the
        // ending signals for the run to end in order).
        loop.wake_on(signals::wake_fd(), [] {
            return signals::caught() ? session::Verdict::end_run : session::Verdict::go_on;
        });
    }
    caller.open();
    // The caller's screen is the menu's from here to the end of the run; the
    // frame and the art go out before the copy of the paint starts.
    caller.write(opening_frame(!options.in_place));
    chain.translated.write(art);
    chain.translated.flush();
    if (screen.fd >= 0)
        caller.add_copy(screen.fd);

    RunEnd end = run_engine(options, host);
    chain.translated.flush();
    caller.flush();
    closing.write_now();

    line.restore();
    terminal.restore();
    if (int signo = signals::caught()) {
        end_line.ending = {calls::Ending::signal, calls::signal_name(signo)};
        end_line.write();
        signals::die_of(signo);
    }
    std::string handed_back;
    for (uint16_t keystroke : host.keyboard().keys())
        handed_back += static_cast<char>(keystroke & 0xFF);
    if (serve.ended)
        *serve.ended = {keys.end_reason(), handed_back};
    bool copy_failed = caller.copy_error() != 0;
    if (copy_failed)
        complain(options.screen, caller.copy_error() == ETIMEDOUT
                                     ? "nothing taken in for " + session::seconds_text(write_timeout) + "; no more copied"
                                     : std::string(std::strerror(caller.copy_error())));
    int status = finish_run(end, host, options, result.fd, serve.result, copy_failed);
    end_line.ending = call_ending(status, keys.end_reason(), handed_back);
    return status;
}

}  // namespace

bool serving(const ServeOptions& options) { return options.telnet || !options.door32.empty(); }

std::string misused_option(const ServeOptions& options)
{
    if (options.telnet && !options.door32.empty())
        return "--telnet and --door32 exclude each other";
    if (!(options.write_timeout > 0 && options.write_timeout <= MOST_SECONDS))
        return "--write-timeout: SECONDS must be more than 0 and at most " + std::to_string(long(MOST_SECONDS));
    if (options.idle_timeout && !(*options.idle_timeout >= 0 && *options.idle_timeout <= MOST_SECONDS))
        return "--idle-timeout: SECONDS must be 0 or more and at most " + std::to_string(long(MOST_SECONDS));
    return {};
}

int run_menu(const RunOptions& options)
{
    return serving(options.serve) ? serve(options) : run_here(options);
}

}  // namespace lightbar::run
