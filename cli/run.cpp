// lightbar run CONFIG: shows the menus of CONFIG and writes the keystrokes
// the menu hands back to standard output, so that `key=$(lightbar run
// menu.cfg)` works.
//
// Interactive when standard input is a terminal, or with --tty: the menus
// are drawn on the controlling terminal in raw mode, the keys are read from
// it with the terminal's key dialects translated, and the terminal is put
// back on every way out (and while the run is suspended).  Scripted
// otherwise, or with --keys FILE: the keys are read from standard input (or
// FILE) byte for byte, and the terminal output goes to the file named by
// --screen (or nowhere).  --print chooses what the answer is.  With
// --telnet, --ssh, --web or --door32, a caller on a connection.  The run itself is
// run/run_menu.h's; this registers its options.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "run/run_menu.h"

namespace lightbar::cli {
namespace {

struct RunCommandOptions {
    run::RunOptions run;
    Command* command = nullptr;
};

// ---- Engine selection --------------------------------------------------
// An option that runs the menu some other way (a plug-in image in an
// emulator, for instance) registers itself here, into run::Engine.
void add_engine_options(Command& command, run::Engine& engine)
{
    command.existing_file("--image", engine.image, "Run the DOS plug-in image FILE in the emulated x86 host", "FILE");
}
// -------------------------------------------------------------------------

// Options that need a connection.
const char* const SERVING_ONLY[] = {"--console", "--result", "--write-timeout", "--login-timeout"};

void add_serve_options(Command& command, run::ServeOptions& serve)
{
    command.flag("--telnet", serve.telnet, "Standard input and output are a telnet connection to the caller");
    command.flag("--ssh", serve.ssh, "Standard input and output are an SSH connection to the caller");
    command.option("--host-key", serve.host_keys, "With --ssh: the host's private key FILE (repeatable)", "FILE");
    command.option("--ssh-users", serve.ssh_users,
                   "With --ssh: only the users of FILE (NAME:HASH lines, crypt(3) hashes) log in; without it anyone",
                   "FILE");
    command.option("--login-timeout", serve.login_timeout,
                   "With --ssh: hang up when the caller is not logged in within SECONDS (default 30)", "SECONDS");
    command.flag("--web", serve.web,
                 "Standard input and output are a browser's connection: the web page, then its WebSocket");
    command.option("--web-origin", serve.web_origin,
                   "With --web: accept the WebSocket from these origins only (comma-separated, like "
                   "https://bbs.example; default: the page's own host)",
                   "ORIGINS");
    command.option("--door32", serve.door32, "Serve the caller that the DOOR32.SYS drop file FILE names", "FILE");
    command.flag("--console", serve.console,
                 "With --telnet, --ssh or --door32: the controlling terminal is the sysop's console");
    command.option("--result", serve.result, "With --telnet, --ssh or --door32: write the keystrokes handed back to FILE",
                   "FILE");
    command.option("--write-timeout", serve.write_timeout,
                   "Hang up when a write to the caller stays blocked SECONDS (default 30)", "SECONDS");
    command.option("--idle-timeout", serve.idle_timeout,
                   "Hang up after SECONDS without a key, 0 never (default 600 on a connection, none on a terminal)",
                   "SECONDS");
}

// The usage error of the options given, or "".
std::string misused_option(const RunCommandOptions& options)
{
    std::string misuse = run::misused_option(options.run.serve);
    const std::string& print = options.run.script.print;
    if (misuse.empty() && print != "key" && print != "text" && print != "number")
        misuse = "--print: WHAT must be key, text or number";
    if (misuse.empty() && run::serving(options.run.serve) && options.command->given("--keys"))
        misuse = "--keys: a caller's keys come from the connection";
    if (!misuse.empty() || run::serving(options.run.serve))
        return misuse;
    for (const char* name : SERVING_ONLY)
        if (options.command->given(name))
            return std::string(name) + " needs --telnet, --ssh, --web or --door32";
    return {};
}

}  // namespace

MenuRun add_run_options(Command& command)
{
    auto options = std::make_shared<RunCommandOptions>();
    options->command = &command;
    run::RunOptions& run = options->run;
    command.option("--screen", run.screen, "Write the terminal output to FILE (interactive: a copy)", "FILE");
    command.flag("--tty", run.tty, "Keys from and drawing on the controlling terminal, whatever standard input is");
    command.flag("--in-place", run.in_place, "Paint over the current screen instead of the alternate screen");
    command.option("--background", run.background, "Draw the ANSI art FILE behind the menu before the first paint",
                   "FILE");
    command.choice("--charset", run.charset,
                   "Character set of the menu texts: raw (bytes as they are, the default) or cp437", "NAME",
                   {"raw", "cp437"});
    command.option("--keys", run.script.keys,
                   "Read the keys from FILE (- for standard input), with no terminal: a scripted run", "FILE");
    command.option("--print", run.script.print,
                   "Write the choice as WHAT: key (the keystrokes handed back, the default), text (the item's), "
                   "or number (MENU.ITEM)",
                   "WHAT");
    command.flag("--no-size-check", run.script.no_size_check,
                 "Draw on the terminal even when it is smaller than the menus need");
    command.flag("--hotkeys-only", run.hotkeys_only,
                 "Drop typed keys the menu does not act on (no item's hotkey, no move, Enter, Ctrl+S, Esc or Ctrl+C)");
    add_engine_options(command, run.engine);
    add_serve_options(command, run.serve);
    return {std::shared_ptr<const run::RunOptions>(options, &options->run),
            [options](const run::RunOptions& run) {
                // A terminal on standard input is a person at it, not a
                // telnet connection: it would stay in its cooked mode and
                // send its line ends as keys.  A DOOR32.SYS drop file may
                // well name the terminal, so --door32 is not refused.
                if ((run.serve.telnet || run.serve.ssh || run.serve.web) && ::isatty(STDIN_FILENO)) {
                    std::string option = run.serve.ssh ? "--ssh" : run.serve.web ? "--web" : "--telnet";
                    complain(option + ": standard input is a terminal, not a connection; on a terminal run "
                             "'lightbar run CONFIG' (with --background FILE for art) without " + option);
                    return static_cast<int>(EXIT_USAGE);
                }
                std::string misuse = misused_option(*options);
                if (!misuse.empty()) {
                    complain(misuse);
                    std::fputs("Try 'lightbar --help' for more information.\n", stderr);
                    return static_cast<int>(EXIT_USAGE);
                }
                return run::run_menu(run);
            }};
}

Action add_run_command(Command& command)
{
    auto config = std::make_shared<std::string>();
    command.footer(std::string("Interactive when standard input is a terminal (or with --tty); otherwise the\n"
                               "keys are read from standard input (or from the --keys FILE).  The keys handed\n"
                               "back, or the item's text or number (--print), are written to standard output.\n") +
                   run_exit_statuses());
    command.argument("CONFIG", *config, "Menu configuration file");
    MenuRun run = add_run_options(command);
    return [config, run] {
        run::RunOptions options = *run.given;
        options.config = *config;
        return run.run(options);
    };
}

}  // namespace lightbar::cli
