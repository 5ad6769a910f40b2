#include "run/serve_session.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/host_services.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

// Runs the sysop's command for a choice, on the connection (standard input
// and output), with the key, the peer and the node in its environment and
// nowhere else; its exit status, or -1 when it did not exit.
int run_on_choice(const std::string& command, const std::string& key, const serve::Caller& caller)
{
    pid_t pid = ::fork();
    if (pid < 0) {
        complain("--on-choice", std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // The command does not outlive the call it serves.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setenv("LIGHTBAR_KEY", key.c_str(), 1);
        ::setenv("LIGHTBAR_PEER", caller.address.c_str(), 1);
        ::setenv("LIGHTBAR_NODE", std::to_string(caller.node).c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the call's result file: the keys handed back in the call, nothing
// added.  A failure is reported and loses the call nothing else.
void write_result(const CallOptions& options, std::time_t start, const serve::Caller& caller,
                  const std::string& keys)
{
    if (options.result_dir.empty())
        return;
    std::string path = options.result_dir + "/" + result_file_name(start, caller);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    int failed = fd < 0 ? errno : terminal::write_fully(fd, keys);
    if (fd >= 0 && ::close(fd) != 0 && failed == 0)
        failed = errno;
    if (failed)
        complain(path, std::strerror(failed));
}

// `connection` becomes standard input and output.
void take_connection(int connection)
{
    if (::dup2(connection, STDIN_FILENO) < 0 || ::dup2(connection, STDOUT_FILENO) < 0) {
        complain("the connection", std::strerror(errno));
        ::_exit(EXIT_FAILED);
    }
    ::close(connection);
}


}  // namespace

serve::SessionEnd call_ending(int status, const ServedEnd& ended, const std::string& quit_keys)
{
    serve::SessionEnd end;
    switch (status) {
    case EXIT_HANDED_BACK:
    case EXIT_OTHER_KEY:
        if (ended.keys.size() == 1 && quit_keys.find(ended.keys[0]) != std::string::npos) {
            end.ending = serve::Ending::cancelled;
        } else {
            end.ending = serve::Ending::chosen;
            end.key = ended.keys;
        }
        return end;
    case EXIT_CANCELLED:
        end.ending = serve::Ending::cancelled;
        return end;
    case EXIT_HUNG_UP:
        switch (ended.reason) {
        case session::SessionEnd::write_timeout: end.ending = serve::Ending::write_timeout; break;
        case session::SessionEnd::idle:
        case session::SessionEnd::time_up: end.ending = serve::Ending::idle; break;
        case session::SessionEnd::protocol: end.ending = serve::Ending::protocol_error; break;
        case session::SessionEnd::signal: end.ending = serve::Ending::signal; break;
        case session::SessionEnd::none:
        case session::SessionEnd::closed: end.ending = serve::Ending::hung_up; break;
        }
        return end;
    default:
        end.ending = serve::Ending::failed;
        return end;
    }
}

std::string result_file_name(std::time_t start, const serve::Caller& caller)
{
    struct tm utc {};
    ::gmtime_r(&start, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(when) + "-node" + std::to_string(caller.node) + "-" + caller.address + "-" +
           std::to_string(caller.port);
}

serve::SessionEnd serve_call(int connection, const serve::Caller& first, const std::string& bytes,
                             const CallOptions& options, ParsedConfig parsed, const serve::NextCaller& next)
{
    serve::Caller caller = first;
    std::time_t start = std::time(nullptr);
    take_connection(connection);

    ServedEnd ended;
    RunOptions run;
    run.config = options.config;
    run.open = [&options, &bytes, parsed](HostServices& host, std::string& error) {
        return parsed.file ? host.open_parsed_config(options.config, parsed.file, error)
                           : host.open_config_bytes(options.config, bytes, error);
    };
    run.charset = options.charset;
    run.background = options.background;
    // A key that is no item's hotkey and no key the menu acts on, and
    // Ctrl+S, never reach the plug-in: only a choice runs the command.
    run.hotkeys_only = !options.any_key;
    run.drop_ctrl_s = !options.any_key;
    run.serve.telnet = true;
    run.serve.write_timeout = options.write_timeout;
    run.serve.idle_timeout = options.idle_timeout;
    run.serve.ended = &ended;
    bool arrived = !next;
    if (next)
        run.serve.caller_arrives = [&next, &caller, &start, &arrived](std::string_view kept) {
            size_t sent = 0;
            take_connection(next(caller, kept, sent));
            start = std::time(nullptr);
            arrived = true;
            return sent;
        };

    std::string handed_back;
    for (;;) {
        ended = ServedEnd{};
        int status = run_menu(run);
        run.serve.caller_arrives = nullptr;  // the menus shown again are the caller's from the start
        if (!arrived)
            ::_exit(status == EXIT_HANDED_BACK ? EXIT_FAILED : status);  // ended before it could wait for a caller
        serve::SessionEnd end = call_ending(status, ended, options.quit_keys);
        if (end.ending == serve::Ending::chosen || end.ending == serve::Ending::cancelled)
            handed_back += ended.keys;
        if (end.ending == serve::Ending::failed) {
            write_result(options, start, caller, handed_back);
            ::_exit(status);
        }
        if (end.ending != serve::Ending::chosen || options.on_choice.empty() ||
            run_on_choice(options.on_choice, end.key, caller) == HANG_UP_STATUS) {
            write_result(options, start, caller, handed_back);
            return end;
        }
    }
}

}  // namespace lightbar::run
