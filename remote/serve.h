// `lightbar run --telnet` and `lightbar run --door32`: one run of the menu
// for a caller who is not at this machine's terminal.  Standard output is
// the caller (or the drop file names the caller's descriptor), so the
// keystrokes handed back go to a file of the caller's choosing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/run_end.h"

namespace CLI {
class App;
class Option;
}

namespace lightbar::remote {

struct ServeOptions {
    bool telnet = false;     // standard input and output are a telnet connection
    std::string door32;      // a drop file names the connection
    bool console = false;    // the controlling terminal is the sysop's console
    std::string result;      // where the keystrokes handed back go
    double write_timeout = 30;           // seconds a blocked write may last
    std::optional<double> idle_timeout;  // seconds without a key; 0: none
    std::vector<const CLI::Option*> serving_only;  // --console, --result, --write-timeout: they need a connection
};

// Registers --telnet, --door32, --console, --result, --write-timeout and
// --idle-timeout on the run command.
void add_serve_options(CLI::App& command, ServeOptions& options);

bool serving(const ServeOptions& options);
// The usage error of an option given without --telnet or --door32, or "".
std::string misused_option(const ServeOptions& options);

// What the run command shares with a served run: its configuration, copy
// of the screen and character set, the engine, and how a run's end and its
// keystrokes become the exit status (writing them to `answer_fd`, -1:
// nowhere; `output_failed`: a copy of the output could not be written).
struct RunSetup {
    std::string config;
    std::string screen;
    std::string charset;
    std::function<RunEnd(HostServices&, int argc, char** argv)> runner;
    // Reads the configuration into the host before anything is drawn.
    std::function<bool(HostServices&, std::string& error)> open;
    std::function<int(RunEnd, HostServices&, int answer_fd, bool output_failed)> finish;
    // Says one line on standard error ("lightbar: " and the message, made safe).
    std::function<void(const std::string& message)> complain;
};

// Serves one caller; the exit status of the run.
int serve(const ServeOptions& options, const RunSetup& setup);

}  // namespace lightbar::remote
