#include "run/run_assembly.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "emulator/emulated_host.h"
#include "platform/linked_plugin.h"
#include "run/exit_status.h"
#include "run/background.h"
#include "run/hand_back.h"
#include "run/messages.h"
#include "run/script_run.h"
#include "screenmodel/screen_repaint.h"
#include "signals/signals.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

// How the engine's run ended, and why the emulated machine stopped when it
// faulted (reported after the terminal is put back).
struct EngineRun {
    RunEnd end = RunEnd::returned;
    std::string fault;
};

// Runs the engine on `host` with the configuration as its one argument:
// the linked plug-in, or the image in the emulated machine.
EngineRun run_engine(const RunOptions& options, HostServices& host)
{
    std::string program = "lightbar";
    std::string config = options.config;
    char* argv[] = {program.data(), config.data(), nullptr};
    if (options.engine.image.empty())
        return {run_plugin(host, 2, argv), {}};
    ImageRun run = run_image(host, options.engine.image, 2, argv);
    return {run.end, run.fault ? run.message : std::string()};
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
    keys.keep_only(session::HotkeysOnly(std::move(hotkeys), !options.drop_ctrl_s));
}

// How a run that has ended becomes the exit status: an engine fault, a
// hang-up, or what was handed back (an item's hotkey, a cancel, another
// key), whose answer goes to the site's answer (none: nowhere): the
// keystrokes' character codes with nothing added, or the item's text or
// number, and as one line when the command asks for it.  `output_failed`:
// the run's output could not all be written, which was reported.
int finish_run(const EngineRun& run, HostServices& host, const RunOptions& options, const RunSite& site,
               bool output_failed)
{
    if (!run.fault.empty()) {
        complain(run.fault);
        return EXIT_IMAGE_FAULT;
    }
    // The linked plug-in's menus are still in memory; the image's are in
    // the emulated machine's, so for it they are loaded once more.
    std::set<uint8_t> hotkeys =
        options.engine.image.empty() ? linked_hotkeys() : reloaded_hotkeys(host, options.config);
    HandBack hand_back = classify_hand_back(hotkeys, host.keyboard().keys());
    int status = exit_status(hand_back);
    if (output_failed)
        status = EXIT_FAILED;
    if (run.end == RunEnd::hung_up)
        return EXIT_HUNG_UP;
    int answer_fd = site.answer_fd();
    std::string chosen = answer_of(options, host, host.keyboard().keys());
    if (options.script.answer_line)
        chosen = hand_back == HandBack::cancel || chosen.empty() ? "" : chosen + "\n";
    if (int failed = answer_fd >= 0 ? terminal::write_fully(answer_fd, chosen) : 0) {
        complain(site.answer_name(), std::strerror(failed));
        status = EXIT_FAILED;
    }
    return status;
}

}  // namespace

bool config_opened(const RunOptions& options, HostServices& host)
{
    std::string error;
    if (options.open ? options.open(host, error) : host.open_config(options.config, error))
        return true;
    complain(options.config, error);
    return false;
}

std::function<session::Verdict()> attend_of(terminal::Terminal& terminal, OutputChain& chain)
{
    return [&terminal, &chain] {
        return terminal.attend([&chain] { return screenmodel::repaint(chain.shown.model()); });
    };
}

bool enter_terminal(terminal::Terminal& terminal, const terminal::TerminalOptions& terminal_options,
                    session::EventLoop& loop, OutputChain& chain, std::string& error)
{
    if (!terminal.enter(terminal_options, error))
        return false;
    loop.wake_on(signals::wake_fd(), attend_of(terminal, chain));
    return true;
}

bool open_output(const std::string& path, terminal::OwnedFd& file)
{
    std::string error;
    if (path.empty() || terminal::open_output_file(path, file, error))
        return true;
    complain(path, error);
    return false;
}

std::string copy_failure(int error, std::chrono::milliseconds write_timeout)
{
    return error == ETIMEDOUT ? "nothing taken in for " + session::seconds_text(write_timeout) + "; no more copied"
                              : std::string(std::strerror(error));
}

int run_assembled(const RunOptions& options, RunSite& site)
{
    std::vector<FileRole> inputs = {{"the configuration", options.open ? "" : options.config},
                                    {"the image", options.engine.image}};
    std::vector<FileRole> outputs = {{"--screen", options.screen}};
    std::vector<FileRole> site_inputs, site_outputs;
    site.files(site_inputs, site_outputs);
    inputs.insert(inputs.end(), site_inputs.begin(), site_inputs.end());
    inputs.push_back({"the background", options.background});
    outputs.insert(outputs.end(), site_outputs.begin(), site_outputs.end());
    std::string clash = output_clash(inputs, outputs);
    if (!clash.empty()) {
        complain(clash);
        return EXIT_USAGE;
    }
    // Write errors are reported where they happen: a user gone is seen in
    // the write's result.
    signals::ignore_broken_pipe();
    if (int status = site.open())
        return status;

    session::EventLoop loop;
    SiteInput input = site.input();
    session::SessionKeys keys(loop, input.fd, input.translate, input.at_end);
    Output& device = site.connect(loop, keys);
    OutputChain chain(device, *terminal::charset_named(options.charset));
    HostServices host(chain.translated, keys);
    RunParts parts{options, loop, keys, chain, host};
    host.at_first_poll = [&site, &parts] { site.at_first_poll(parts); };

    // The configuration is read before anything is drawn, so that a file
    // that cannot be read is reported on a screen left as it was.
    terminal::OwnedFd screen;
    std::string art;
    if (!site.open_config(options, host) || !open_output(options.screen, screen) ||
        !background_read(options.background, art))
        return EXIT_USAGE;
    keep_hotkeys_only(options, host, keys);

    if (int status = site.enter(parts, art))
        return status;
    // The art is drawn before the copy of the paint starts.
    chain.translated.write(art);
    chain.translated.flush();
    if (screen.fd >= 0)
        site.copy_to(screen.fd);
    if (!options.script.before_paint.empty())
        chain.translated.write(options.script.before_paint);

    EngineRun run = run_engine(options, host);
    chain.translated.flush();
    site.leave(parts);
    if (int signo = signals::caught()) {
        site.ending_by_signal(signo);
        signals::die_of(signo);
    }
    if (int status = site.refused())
        return status;
    int copy_error = site.report_end(parts);
    if (!run.fault.empty())
        copy_error = 0;  // the fault is what is reported
    if (copy_error)
        complain(options.screen, copy_failure(copy_error, session::milliseconds_of(options.serve.write_timeout)));
    int status = finish_run(run, host, options, site, copy_error != 0);
    site.ended(parts, status);
    return status;
}

}  // namespace lightbar::run
