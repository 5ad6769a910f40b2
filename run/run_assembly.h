// The one assembly of a run, whichever way its user is reached.  Every run
// goes through the same steps in the same order:
//
//   1. its outputs are checked against its inputs;
//   2. the site opens what reaches the user (a terminal, a script's keys,
//      a caller's connection);
//   3. the loop, the session's keys, the output chain and the host are made,
//      the output chain ending on the site's device;
//   4. the configuration, the art and --screen are opened before anything
//      is drawn;
//   5. the site enters its terminal, console or line and writes its frame;
//      the art goes out, then the copy of the paint starts;
//   6. the engine runs; at its first key poll the site may still refuse the
//      paint held until then, or hand the run to its caller;
//   7. the devices are put back, a caught signal ends the process by it;
//   8. the exit status is made and the keystrokes handed back go out.
//
// A RunSite says what differs between the ways in: the input and how it is
// read, the output device, terminal or console entry, and the caller's
// frame around the paint.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/run_end.h"
#include "run/output_paths.h"
#include "run/run_menu.h"
#include "screenmodel/screen_repaint.h"
#include "session/event_loop.h"
#include "session/session_keys.h"
#include "terminal/charset.h"
#include "terminal/outputs.h"
#include "terminal/terminal.h"

namespace lightbar::run {

// What the user is sent, as it passes on to `device`: translated to the
// character set, and kept as a screen model to repaint a terminal after a
// suspended run resumes.
struct OutputChain {
    OutputChain(Output& device, terminal::Charset charset) : shown(device), translated(shown, charset) {}
    screenmodel::ModelledOutput shown;
    terminal::CharsetOutput translated;
};

// Where a run reads its keys and how.
struct SiteInput {
    int fd = -1;
    bool translate = true;  // terminal keys are translated (a script's bytes too)
    session::SessionKeys::AtInputEnd at_end = session::SessionKeys::AtInputEnd::hang_up;
};

// The parts of a run that the assembly makes, as a site sees them.
struct RunParts {
    const RunOptions& options;
    session::EventLoop& loop;
    session::SessionKeys& keys;
    OutputChain& chain;
    HostServices& host;
};

class RunSite {
public:
    virtual ~RunSite() = default;

    // The files this way in reads or writes besides the configuration, the
    // image, the art and --screen, for the clash check.
    virtual void files(std::vector<FileRole>& inputs, std::vector<FileRole>& outputs) const = 0;
    // Opens what reaches the user; 0, or the exit status after a message.
    virtual int open() = 0;
    virtual SiteInput input() const = 0;
    // Sets up the session's keys and gives the device the output chain ends
    // on; it lives as long as the site.
    virtual Output& connect(session::EventLoop& loop, session::SessionKeys& keys) = 0;
    // Reads the configuration into the host; false after a message.
    virtual bool open_config(const RunOptions& options, HostServices& host) = 0;
    // Enters the terminal, console or line and writes the frame that comes
    // before the art; 0, or the exit status after a message.  `art` is what
    // the run draws first.
    virtual int enter(RunParts& parts, const std::string& art) = 0;
    // From here on the paint is copied to `fd`.
    virtual void copy_to(int fd) = 0;
    // At the first key poll, once the first paint has been flushed.
    virtual void at_first_poll(RunParts& parts) = 0;
    // After the engine: everything the run sent is flushed; the devices are
    // put back.
    virtual void leave(RunParts& parts) = 0;
    // A caught signal `signo` ends the run; the process ends by it next.
    virtual void ending_by_signal(int /*signo*/) {}
    // The run has ended: what the user is told on standard error about its
    // end; the errno of the first failed write to the copy of the paint, or 0.
    virtual int report_end(RunParts& parts) = 0;
    // Where the keystrokes handed back go (-1: nowhere) and its name.
    virtual int answer_fd() const = 0;
    virtual std::string answer_name() const = 0;
    // The exit status is `status`.
    virtual void ended(RunParts& /*parts*/, int /*status*/) {}
    // Nonzero when the site refused the run at its first key poll, before
    // anything reached the user (after its message): the exit status.
    virtual int refused() const { return 0; }
};

// Runs the menu through `site`; the exit status (run/exit_status.h).
int run_assembled(const RunOptions& options, RunSite& site);

// Reads the configuration into the host before anything is drawn; false
// after one line on standard error when it cannot be.
bool config_opened(const RunOptions& options, HostServices& host);

// Enters `terminal` and wires its signals to the loop: a suspend and resume
// repaints what `chain` shows.
bool enter_terminal(terminal::Terminal& terminal, const terminal::TerminalOptions& terminal_options,
                    session::EventLoop& loop, OutputChain& chain, std::string& error);
// What attends to a caught signal on `terminal`.
std::function<session::Verdict()> attend_of(terminal::Terminal& terminal, OutputChain& chain);

// Opens an output the options name, if any; false after one line on
// standard error when it cannot be.
bool open_output(const std::string& path, terminal::OwnedFd& file);

// The line that says a copy of the paint failed with `error`, which it
// was given up after `write_timeout` blocked when ETIMEDOUT.
std::string copy_failure(int error, std::chrono::milliseconds write_timeout);

// The two ways in.
int run_here(const RunOptions& options);
int run_served(const RunOptions& options);

}  // namespace lightbar::run
