#include "run/serve_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "door/door.h"
#include "platform/host_services.h"
#include "remote/link.h"
#include "run/diagnostics.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/served_end.h"
#include "serve/first_bytes.h"
#include "session/pacing.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

// Runs the sysop's command for a choice as a door of the call (door/door.h):
// on a terminal of its own, or the connection in socket mode, kept apart
// from every other caller, the listener and the result files.  How it
// ended; the command's exit status with Outcome::exited.
door::DoorEnd run_on_choice(door::Call& doors, const CallOptions& options, const std::string& key,
                            const serve::Caller& caller, const std::optional<door::Clock::time_point>& call_ends)
{
    door::DoorOptions door;
    door.command = options.on_choice;
    door.mode = options.door_mode == "socket" ? door::Mode::socket : door::Mode::pty;
    door.pause_after = options.pause_after;
    door.pass_env = options.pass_env;
    if (!options.result_dir.empty())
        door.hidden.push_back(options.result_dir);
    if (!options.control_dir.empty())
        door.hidden.push_back(options.control_dir);
    door.write_timeout = session::milliseconds_of(options.write_timeout);
    door.idle_seconds = options.idle_timeout.value_or(remote::DEFAULT_IDLE_SECONDS);
    door.time_up = call_ends;
    door::Chooser chooser{key, caller.address, caller.node, ""};
    return doors.run(door, chooser, STDIN_FILENO, STDOUT_FILENO);
}

// The listener's name for how a call ended in a door.
calls::Ending door_ending(door::Outcome outcome)
{
    switch (outcome) {
    case door::Outcome::hung_up: return calls::Ending::hung_up;
    case door::Outcome::idle:
    case door::Outcome::time_up: return calls::Ending::idle;
    case door::Outcome::signal: return calls::Ending::signal;
    case door::Outcome::write_timeout: return calls::Ending::write_timeout;
    case door::Outcome::protocol_error: return calls::Ending::protocol_error;
    case door::Outcome::exited:
    case door::Outcome::failed: break;
    }
    return calls::Ending::chosen;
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
    // A key that is no item's hotkey and no key the menu acts on, and
    // Ctrl+S, never reach the plug-in: only a choice runs the command.
    run.hotkeys_only = !options.any_key;
    run.drop_ctrl_s = !options.any_key;
    run.serve.telnet = true;
    run.serve.write_timeout = options.write_timeout;
    run.serve.idle_timeout = options.idle_timeout;
    run.serve.ended = &ended;
    serve::FirstBytesGuard first_bytes(caller);
    run.serve.first_bytes = &first_bytes;
    // The time limit counts from the caller's arrival, across the menus and
    // the doors.
    std::optional<door::Clock::time_point> call_ends;
    auto limit_time = [&options, &call_ends] {
        if (options.time_limit)
            call_ends = door::Clock::now() + session::milliseconds_of(*options.time_limit * 60);
    };
    limit_time();
    run.serve.call_ends = &call_ends;
    bool arrived = !next;
    if (next)
        run.serve.caller_arrives = [&next, &caller, &start, &arrived, &limit_time](std::string_view kept) {
            size_t sent = 0;
            take_connection(next(caller, kept, sent));
            start = std::time(nullptr);
            limit_time();
            arrived = true;
            return sent;
        };

    std::string handed_back;
    door::Call doors;
    for (;;) {
        ended = ServedEnd{};
        int status = run_menu(run);
        run.serve.caller_arrives = nullptr;  // the menus shown again are the caller's from the start
        if (!arrived)
            ::_exit(status == EXIT_HANDED_BACK ? EXIT_FAILED : status);  // ended before it could wait for a caller
        calls::CallEnd end = call_ending(status, ended.reason, ended.keys, options.quit_keys);
        if (first_bytes.refused())
            return first_bytes.ending();  // no key was taken: no result either
        if (end.ending == calls::Ending::chosen || end.ending == calls::Ending::cancelled)
            handed_back += ended.keys;
        if (end.ending == calls::Ending::failed) {
            write_result(options, start, caller, handed_back);
            ::_exit(status);
        }
        if (end.ending != calls::Ending::chosen || options.on_choice.empty()) {
            end.note = write_result(options, start, caller, handed_back);
            return end;
        }
        door::DoorEnd door = run_on_choice(doors, options, end.detail, caller, call_ends);
        if ((door.outcome != door::Outcome::exited && door.outcome != door::Outcome::failed) ||
            door.status == HANG_UP_STATUS) {
            end.ending = door_ending(door.outcome);
            if (end.ending != calls::Ending::chosen)
                end.detail.clear();
            end.note = write_result(options, start, caller, handed_back);
            // Nothing the call left behind keeps the caller's line.
            ::shutdown(STDOUT_FILENO, SHUT_WR);
            if (door.outcome == door::Outcome::signal && door.status > 0) {
                doors.put_away();  // ending by the signal unwinds nothing
                door::end_by_signal(door.status);
            }
            return end;
        }
    }
}

}  // namespace lightbar::run
