#include "run/serve_session.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/host_services.h"
#include "run/diagnostics.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/served_end.h"
#include "signals/signals.h"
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
        // A program of its own: the signals as a program started anew has
        // them (the run's ignore a broken pipe).
        std::string error;
        signals::reset_after_fork(signals::Forked::afresh, error);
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
// added, empty when there were none.  It is written under a temporary name
// and linked to its own only when whole, so that a file of that name is
// always the call's whole result; a file or link already there is neither
// replaced nor followed.  "" or why it was not written (also said on the
// call's own line, with the file's name).
std::string write_result(const CallOptions& options, std::time_t start, const serve::Caller& caller,
                         const std::string& keys)
{
    if (options.result_dir.empty())
        return {};
    std::string name = result_file_name(start, caller);
    std::string path = options.result_dir + "/" + name;
    std::string temporary = options.result_dir + "/." + name + ".part";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    int failed = fd < 0 ? errno : terminal::write_fully(fd, keys);
    if (fd >= 0 && failed == 0 && ::fsync(fd) != 0)
        failed = errno;
    if (fd >= 0 && ::close(fd) != 0 && failed == 0)
        failed = errno;
    if (failed == 0 && ::link(temporary.c_str(), path.c_str()) != 0)
        failed = errno;
    if (fd >= 0)
        ::unlink(temporary.c_str());
    if (failed == 0)
        return {};
    complain(path, std::strerror(failed));  // the file's name, for the sysop; the call's line says it too
    return std::string("result not written: ") + std::strerror(failed);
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

std::string result_file_name(std::time_t start, const serve::Caller& caller)
{
    struct tm utc {};
    ::gmtime_r(&start, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(when) + "-node" + std::to_string(caller.node) + "-" + caller.address + "-" +
           std::to_string(caller.port);
}

calls::CallEnd serve_call(int connection, const serve::Caller& first, const serve::Configuration& config,
                          const CallOptions& options, const serve::NextCaller& next)
{
    serve::Caller caller = first;
    std::time_t start = std::time(nullptr);
    diagnostics::follow_listener(options.syslog_socket);
    take_connection(connection);

    ServedEnd ended;
    RunOptions run;
    run.config = options.config;
    run.open = [&options, &config](HostServices& host, std::string& error) {
        return config.parsed ? host.open_parsed_config(options.config, config.parsed, error)
                             : host.open_config_bytes(options.config, config.bytes, error);
    };
    run.charset = options.charset;
    run.background = options.background;
    run.hotkeys_only = options.hotkeys_only;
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
        calls::CallEnd end = call_ending(status, ended.reason, ended.keys, options.quit_keys);
        if (end.ending == calls::Ending::chosen || end.ending == calls::Ending::cancelled)
            handed_back += ended.keys;
        if (end.ending == calls::Ending::failed) {
            write_result(options, start, caller, handed_back);
            ::_exit(status);
        }
        if (end.ending != calls::Ending::chosen || options.on_choice.empty() ||
            run_on_choice(options.on_choice, end.detail, caller) == HANG_UP_STATUS) {
            end.note = write_result(options, start, caller, handed_back);
            return end;
        }
    }
}

}  // namespace lightbar::run
