// lightbar serve CONFIG: a listener of its own for telnet callers.  The
// configuration is read and parsed once (and again on SIGHUP) and checked
// in a child as `lightbar check` checks it; each caller gets a process of
// its own, forked without exec, that serves the menus from that reading.  The
// listening, the limits, the PROXY headers, the privileges and the log are
// serve/listener.h's; a call is run/serve_session.h's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "menutools/check_report.h"
#include "menutools/config_check.h"
#include "menutools/first_screen.h"
#include "menutools/menu_texts.h"
#include "platform/config_reader.h"
#include "door/door.h"
#include "run/background.h"
#include "run/config_input.h"
#include "run/serve_session.h"
#include "remote/ssh_session.h"
#include "remote/web.h"
#include "serve/listener.h"
#include "serve/sockets.h"

namespace lightbar::cli {
namespace {

// The option parser writes into this through references, and serve_menus reads it once parsing is
// over. The SSH settings and the web origin stay apart from the call options, because they must
// first be loaded into an SshServer and a WebSetup that the calls then point to.
struct ServeCommandOptions {
    std::string config;
    serve::ListenerOptions listener;
    run::CallOptions call;
    remote::SshSettings ssh;
    std::string web_origin;
};

// Whether systemd passes a socket named `name` (FileDescriptorName=).
bool passes_socket_named(const std::string& name)
{
    // Whole names are compared, so a socket named ssh2 does not count as ssh.
    std::vector<std::string> names = serve::passed_socket_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A socket from systemd counts as much as --listen-ssh, so the checks that ask this hold under
// socket activation too, where no address is given.
bool serves_ssh(const ServeCommandOptions& options)
{
    return !options.listener.listen_ssh.empty() || passes_socket_named("ssh");
}

// Decides whether the page is loaded and the upgrade callback set. As for SSH, an address or a
// passed socket is enough.
bool serves_web(const ServeCommandOptions& options)
{
    return !options.listener.listen_web.empty() || passes_socket_named("web");
}

// Reads the whole configuration file, bounded (a regular file only: it is
// read again at each SIGHUP), and parses it; in the listener, so no
// plug-in code (a reading runs none).  A caller's process starts with its
// configuration parsed.
bool read_config(const std::string& path, serve::Configuration& config, std::string& error)
{
    // The reading's own error gets the path in front, since the caller of prepare sees only the
    // finished text.
    if (!run::read_config_input(path, run::ConfigSources::files, std::nullopt, config.bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    // Each reading makes a new ConfigFile instead of parsing into the old one, so whoever still
    // holds the earlier pointer keeps an unchanged configuration.
    auto file = std::make_shared<ConfigFile>();
    file->parse(config.bytes);
    // Set only after the parse has returned; load dereferences this pointer without a test, so it
    // needs a prepare that succeeded first.
    config.parsed = std::move(file);
    return true;
}

// The check of `lightbar check` on the bytes read, in a short-lived child:
// "" when they hold no error and the plug-in drew a menu, otherwise the
// first error and how many there are (or that no menu is drawn).
std::string config_errors(const std::string& path, const ConfigFile& file)
{
    menutools::FirstScreen screen;
    // The screen must be painted before the analysis, which takes it as input, and before the menu
    // count below is read.
    menutools::paint_first_screen(path, file, screen);
    std::vector<menutools::Diagnostic> errors;
    for (const menutools::Diagnostic& diagnostic : menutools::analyse(file, screen))
        if (diagnostic.severity == menutools::Severity::error)
            errors.push_back(diagnostic);
    // Asked only when there are no errors, so that a configuration whose errors keep the menu from
    // being drawn is reported by its first error instead.
    if (errors.empty() && screen.selection.menu_count == 0)
        return path + ": no menu is drawn";
    if (errors.empty())
        return menutools::caller_text_refusal(path, file);  // as every call's run refuses it
    // With three errors the line is the first one followed by "(and 2 more errors)"; a single
    // error stands alone.
    std::string line = menutools::format_diagnostic(path, errors.front());
    if (errors.size() > 1)
        line += " (and " + std::to_string(errors.size() - 1) + " more errors)";
    return line;
}

// Why the callers' processes could not write their result files in `dir`
// ("" when they can, or there is none).
std::string result_dir_error(const std::string& dir)
{
    if (dir.empty())
        return {};
    struct stat info {};
    // One errno value stands for each outcome: stat's own when it fails, ENOTDIR when the path is
    // something else than a directory, 0 when it may be tried further.
    int failed = ::stat(dir.c_str(), &info) != 0 ? errno : !S_ISDIR(info.st_mode) ? ENOTDIR : 0;
    // Making a file in a directory needs both write and search permission. The answer holds for
    // the user this runs as, so it has to be asked as the user of the sessions.
    if (failed == 0 && ::access(dir.c_str(), W_OK | X_OK) != 0)
        failed = errno;
    return failed ? "--result-dir " + dir + ": " + std::strerror(failed) : std::string();
}

// Returns the message of the first rule broken, or an empty string. It reads call.control_dir, so
// that must have been worked out before.
std::string misused_option(const ServeCommandOptions& options)
{
    // A stand-alone set of options, made out as a telnet connection, carries the two timeouts
    // through the check that `lightbar run` uses, so both commands accept the same values.
    run::ServeOptions serve;
    serve.telnet = true;
    serve.write_timeout = options.call.write_timeout;
    serve.idle_timeout = options.call.idle_timeout;
    std::string misuse = run::misused_option(serve);
    if (!misuse.empty())
        return misuse;
    if (options.listener.max_callers == 0)
        return "--max-callers: N must be 1 or more";
    if (options.listener.max_per_address == 0)
        return "--max-per-address: N must be 1 or more";
    // An IPv6 address has 128 bits, so a longer prefix cannot exist, and a prefix of 0 would count
    // all IPv6 callers as one address.
    if (options.listener.ipv6_prefix == 0 || options.listener.ipv6_prefix > 128)
        return "--ipv6-prefix: BITS must be from 1 to 128";
    if (options.call.any_key && options.call.hotkeys_only)
        return "--any-key hands back the keys that --hotkeys-only drops: give one of them";
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // along with 0 and negative values. Half a minute passes; anything above 1e6 does not.
    if (options.call.time_limit && !(*options.call.time_limit > 0 && *options.call.time_limit <= 1e6))
        return "--time-limit: MINUTES must be more than 0";
    if (options.call.door_mode != "pty" && options.call.door_mode != "socket")
        return "--door-mode: \"" + options.call.door_mode + "\" is neither pty nor socket";
    // pty is also the default, so giving it without --on-choice cannot be told from leaving it out
    // and passes.
    if (options.call.door_mode != "pty" && options.call.on_choice.empty())
        return "--door-mode needs --on-choice";
    // Such a door reads and writes the connection itself, where SSH or WebSocket framing would be
    // in its way. One SSH or web listener is enough for a refusal, even beside telnet ones.
    if (options.call.door_mode == "socket" && (serves_ssh(options) || serves_web(options)))
        return "--door-mode socket hands a door a telnet connection: SSH and web callers cannot have one";
    if (serves_ssh(options) && options.ssh.host_keys.empty())
        return "--listen-ssh needs at least one --host-key FILE";
    // When both options are given without an SSH listener, --host-key is the one named.
    if (!serves_ssh(options) && (!options.ssh.host_keys.empty() || !options.ssh.users_file.empty()))
        return std::string(options.ssh.host_keys.empty() ? "--ssh-users" : "--host-key") + " needs --listen-ssh";
    if (!options.web_origin.empty() && !serves_web(options))
        return "--web-origin needs --listen-web";
    // An empty control_dir beside a control path is how control_directory reports that it found no
    // directory that could be hidden.
    if (!options.listener.control.empty() && options.call.control_dir.empty())
        return "--control: " + options.listener.control +
               ": its directory does not exist or is the root (doors see that directory empty)";
    if (options.call.pause_after && options.call.on_choice.empty())
        return "--pause-after needs --on-choice";
    if (!options.call.quit_keys.empty() && options.call.on_choice.empty())
        return "--quit-keys needs --on-choice";
    return {};
}

// The directory a control socket at `path` is made in, resolved: "" when
// there is none to hide from doors (no such directory, or the root).
std::string control_directory(const std::string& path)
{
    if (path.empty())
        return "";
    std::error_code error;
    // Made absolute first because a bare name has no parent: nodes.sock given in /srv/bbs becomes
    // /srv/bbs/nodes.sock, whose parent is /srv/bbs.
    std::filesystem::path parent = std::filesystem::absolute(path, error).parent_path();
    // Resolves symbolic links and fails when the directory does not exist; the socket itself need
    // not exist yet, as only its parent is resolved.
    std::filesystem::path resolved = std::filesystem::canonical(parent, error);
    // The root cannot be hidden: an empty file system in its place would leave a door no files at
    // all.
    if (error || resolved == resolved.root_path())
        return "";
    return resolved.string();
}

// Checks the options, loads what SSH and web callers need, then hands the listener its callbacks
// and returns its exit status. A usage error or a failed load ends it before the listener runs.
int serve_menus(const ServeCommandOptions& options)
{
    std::string misuse = misused_option(options);
    if (!misuse.empty()) {
        complain(misuse);
        std::fputs("Try 'lightbar --help' for more information.\n", stderr);
        return EXIT_USAGE;
    }
    // The host keys are read before the listener drops its privileges; the
    // page is found before any browser asks for it.
    remote::SshServer ssh;
    // This, the SSH server and the call options are locals that the callbacks and call point to;
    // they stay alive because run_listener is called from this same frame.
    remote::WebSetup web;
    // A copy, since the options are const here and the pointers to the SSH server and the web page
    // are still to be added.
    run::CallOptions call = options.call;
    std::string error;
    if (serves_ssh(options)) {
        if (!ssh.load(options.ssh, error)) {
            complain(error);
            return EXIT_USAGE;
        }
        // Set only once the keys have loaded, so a call never gets a server without them.
        call.ssh = &ssh;
        // The option is parsed into the SSH settings, but a call takes its timeout from its own
        // options.
        call.login_timeout = options.ssh.login_timeout;
    }
    if (serves_web(options)) {
        if (!remote::load_bundled_page(options.web_origin, web, error)) {
            complain("--listen-web: " + error);
            return EXIT_USAGE;
        }
        call.web = &web;
    }
    serve::ListenerCallbacks callbacks;
    // Without web callers the callback stays unset.
    if (call.web)
        callbacks.upgrade_answer = [&web](std::string_view request) {
            return remote::WebSession::upgrade_answer(web, request);
        };
    // Reads and parses only; judging the result is left to load below, which works on the
    // configuration filled in here.
    callbacks.prepare = [&options](serve::Configuration& config, std::string& error) {
        return read_config(options.config, config, error);
    };
    // Returns the first reason against serving, or an empty string. The surroundings are checked
    // before the configuration, so a missing result directory is reported ahead of any error in
    // the menus.
    callbacks.load = [&options](const serve::Configuration& config) {
        // As the user the sessions run as: the art they will read, the
        // directory they will write to, and whether their doors can be kept
        // apart.
        std::string art;
        // The art itself is not used after this; only the error counts.
        std::string error = run::background_error(options.call.background, art);
        if (error.empty())
            error = result_dir_error(options.call.result_dir);
        // isolation_available clones a process to find out, so it is asked last and only when
        // there are doors. It puts its reason into error, which is then wrapped in the message.
        if (error.empty() && !options.call.on_choice.empty() && !door::isolation_available(error))
            error = "--on-choice: doors cannot be kept apart from each other here (" + error + ")";
        return error.empty() ? config_errors(options.config, *config.parsed) : error;
    };
    // Captures the completed copy, not the parsed options, which lack the SSH and web pointers.
    callbacks.session = [&call](int connection, const serve::Caller& caller, const serve::Configuration& config,
                                const serve::NextCaller& next) {
        return run::serve_call(connection, caller, config, call, next);
    };
    return serve::run_listener(options.listener, callbacks);
}

}  // namespace

// Registers the options and returns the action that runs the listener. Nothing is checked or
// opened here, because the values are not parsed yet.
Action add_serve_command(Command& command)
{
    // Shared with the returned action, which keeps the struct alive after this function returns;
    // the references handed to the parser point into it as well.
    auto options = std::make_shared<ServeCommandOptions>();
    serve::ListenerOptions& listener = options->listener;
    run::CallOptions& call = options->call;
    command.footer(
        "Also listens on the sockets systemd passes (LISTEN_FDS); one named ssh or web\n"
        "(FileDescriptorName=) takes SSH or web callers, any other telnet callers.  Each\n"
        "caller gets a process of its own; one line per call is logged on standard\n"
        "error, or to syslog when standard error is a socket or closed.  SIGHUP reads\n"
        "CONFIG again for the callers after (one with errors is refused); SIGTERM\n"
        "stops listening and lets the calls finish, a second one ends them.\n"
        "Exit status: 0 after SIGTERM, 1 when it cannot start, 2 usage error.");
    // Kept beside the call options and copied into them by the action below, since both prepare
    // and the calls need the path.
    command.argument("CONFIG", options->config, "Menu configuration file");
    command.option("--listen", listener.listen, "Listen on ADDR:PORT ([ADDR6]:PORT for IPv6, HOST:PORT for a name, PORT for every address); may be repeated",
                   "ADDR:PORT");
    command.option("--listen-ssh", listener.listen_ssh,
                   "Answer SSH callers on ADDR:PORT (the same forms as --listen); may be repeated", "ADDR:PORT");
    command.option("--host-key", options->ssh.host_keys,
                   "With --listen-ssh: the host's private key FILE, read before privileges are dropped (repeatable)",
                   "FILE");
    command.option("--ssh-users", options->ssh.users_file,
                   "With --listen-ssh: only the users of FILE (NAME:HASH lines, crypt(3) hashes) log in; without it "
                   "anyone, with any password or none",
                   "FILE");
    command.option("--login-timeout", options->ssh.login_timeout,
                   "With --listen-ssh: hang up when the caller is not logged in within SECONDS (default 30)",
                   "SECONDS");
    command.option("--listen-web", listener.listen_web,
                   "Answer browsers on ADDR:PORT: the web page, and the menu over its WebSocket; may be repeated",
                   "ADDR:PORT");
    command.option("--web-origin", options->web_origin,
                   "With --listen-web: accept the WebSocket from these origins only (comma-separated; default: "
                   "the page's own host)",
                   "ORIGINS");
    command.option("--max-callers", listener.max_callers,
                   "Callers at once; the next is told all lines are busy (default 200)", "N");
    command.option("--max-per-address", listener.max_per_address, "Callers at once from one address (default 4)",
                   "N");
    command.option("--ipv6-prefix", listener.ipv6_prefix,
                   "IPv6 callers count as one address per network of BITS bits (default 64)", "BITS");
    command.option("--proxy-from", listener.proxy_from,
                   "Connections from ADDR[/PREFIX] start with a PROXY header; may be repeated", "NET");
    command.option("--user", listener.user, "Become user NAME after binding (required when started as root)",
                   "NAME");
    command.flag("--quiet", listener.quiet, "Log no line per call");
    command.flag("--log-arrivals", listener.log_arrivals, "Log a line when a caller arrives, too");
    // The path alone is stored here; the directory to hide from doors is derived from it when the
    // action runs.
    command.option("--control", listener.control,
                   "Make the control socket PATH (mode 0600) for lightbar nodes; doors see its directory empty",
                   "PATH");
    command.option("--syslog-socket", listener.syslog_socket,
                   "Log to syslog through PATH (default LIGHTBAR_SYSLOG_SOCKET, else /dev/log)", "PATH");
    command.option("--on-choice", call.on_choice,
                   "After a choice, run CMD (by /bin/sh) as a door on a terminal of its own, kept apart from "
                   "other callers, then show the menu again; its exit status 100 hangs up",
                   "CMD");
    command.option("--door-mode", call.door_mode,
                   "How a door reaches the caller: pty (a terminal, the default) or socket (the connection, "
                   "for a door that speaks telnet itself)",
                   "pty|socket");
    command.flag("--pause-after", call.pause_after, "Keep a door's last screen until the caller's next key");
    command.option("--time-limit", call.time_limit,
                   "Hang up a call MINUTES after it began, in the menu or a door; doors are told the minutes left",
                   "MINUTES");
    command.option("--pass-env", call.pass_env, "Pass the variable NAME of this environment to doors; may be repeated",
                   "NAME");
    command.option("--quit-keys", call.quit_keys, "With --on-choice: the hotkeys in KEYS hang up", "KEYS");
    command.option("--result-dir", call.result_dir,
                   "Write the keys handed back in each call to a file of its own in DIR", "DIR");
    command.choice("--charset", call.charset,
                   "Character set of the menu texts: raw (bytes as they are, the default) or cp437", "NAME",
                   {"raw", "cp437"});
    command.option("--background", call.background, "Draw the ANSI art FILE behind the menu before the first paint",
                   "FILE");
    command.flag("--hotkeys-only", call.hotkeys_only,
                 "Drop typed keys the menu does not act on, and Ctrl+S (the default; as before --any-key)");
    // Contradicts --hotkeys-only, and misused_option refuses the two together whatever their
    // order.
    command.flag("--any-key", call.any_key,
                 "Hand every typed key to the menu: one that is no item's hotkey, and Ctrl+S, is a choice too "
                 "(by default they are dropped)");
    command.option("--write-timeout", call.write_timeout,
                   "Hang up when a write to the caller stays blocked SECONDS (default 30)", "SECONDS");
    command.option("--idle-timeout", call.idle_timeout, "Hang up after SECONDS without a key, 0 never (default 600)",
                   "SECONDS");
    // Runs after parsing, so the values that depend on other options can be filled in now.
    return [options] {
        options->call.config = options->config;
        options->call.syslog_socket = options->listener.syslog_socket;
        // Must come before serve_menus, whose check takes an empty directory beside a given
        // --control for a usage error.
        options->call.control_dir = control_directory(options->listener.control);
        return serve_menus(*options);
    };
}

}  // namespace lightbar::cli
