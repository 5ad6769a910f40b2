#include "run/serve_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "door/door.h"
#include "platform/host_services.h"
#include "remote/connection.h"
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
                            const serve::Caller& caller, const std::optional<door::Clock::time_point>& call_ends,
                            remote::ProtocolSession* call_session)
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
    // A browser's quiet WebSocket is pinged while a door runs, as in the menu.
    if (dynamic_cast<remote::WebSession*>(call_session))
        door.tick_every = std::chrono::seconds(remote::WEB_PING_SECONDS);
    auto* ssh = caller.transport == serve::Transport::ssh ? static_cast<remote::SshSession*>(call_session) : nullptr;
    door::Chooser chooser{key, caller.address, caller.node, ssh ? ssh->user() : ""};
    return doors.run(door, chooser, STDIN_FILENO, STDOUT_FILENO, call_session);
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
    // Descriptors made by dup2 do not carry close-on-exec, so the sysop's command inherits the
    // connection through them.
    if (::dup2(connection, STDIN_FILENO) < 0 || ::dup2(connection, STDOUT_FILENO) < 0) {
        complain("the connection", std::strerror(errno));
        ::_exit(EXIT_FAILED);
    }
    ::close(connection);
}

// The call's own protocol session, for a caller who speaks SSH or comes
// from a browser (none for telnet): made, and opened, in the caller's own
// process, so that no other caller's process shares its secrets.
std::unique_ptr<remote::ProtocolSession> call_session_for(const serve::Caller& caller, const CallOptions& options)
{
    std::unique_ptr<remote::ProtocolSession> session;
    if (caller.transport == serve::Transport::ssh && options.ssh) {
        session = options.ssh->session();
        // Each packet of the exchange goes out as it is made.
        int on = 1;
        ::setsockopt(STDOUT_FILENO, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else if (caller.transport == serve::Transport::web && options.web) {
        auto web = std::make_unique<remote::WebSession>(*options.web);
        if (caller.upgraded)
            web->upgraded();  // the listener answered the request
        session = std::move(web);
    }
    if (session)
        session->open();
    return session;
}

// Ends the call's own session at the end of the call (the SSH channel
// closed with the exit status of the call's last run, the WebSocket with a
// normal closure) and waits a moment for the caller to answer, unless the
// caller broke it or stopped reading.
void end_call_session(remote::ProtocolSession* session, const calls::CallEnd& end, int status,
                      const CallOptions& options)
{
    if (!session || end.ending == calls::Ending::protocol_error || end.ending == calls::Ending::write_timeout)
        return;
    session::EventLoop loop;
    loop.watch_input(STDIN_FILENO);
    remote::Connection connection(STDOUT_FILENO, *session, loop, session::milliseconds_of(options.write_timeout));
    connection.read_from(STDIN_FILENO);
    connection.finish(status, std::chrono::seconds(1));
}

}  // namespace

// The time is in UTC, so names sort by start whatever the local zone: a start of 0 gives a name
// beginning 19700101T000000Z-node.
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
    run.serve.login_timeout = options.login_timeout;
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
    std::unique_ptr<remote::ProtocolSession> call_session;
    auto speak = [&call_session, &run, &options](const serve::Caller& caller) {
        call_session = call_session_for(caller, options);
        run.serve.call_session = call_session.get();
        run.serve.call_protocol = caller.transport == serve::Transport::ssh ? remote::Protocol::ssh
                                                                            : remote::Protocol::web;
    };
    bool arrived = !next;
    if (arrived)
        speak(caller);
    if (next)
        run.serve.caller_arrives = [&next, &caller, &start, &arrived, &limit_time, &speak,
                                    &options](std::string_view kept, std::string_view raw) {
            size_t sent = 0;
            // A web caller's opening as its WebSocket carries it, for the
            // listener to send as it opens one.
            std::string web = options.web ? remote::WebSession::frames_of(*options.web, raw) : "";
            take_connection(next(caller, serve::Openings{kept, web}, sent));
            start = std::time(nullptr);
            limit_time();
            arrived = true;
            speak(caller);
            return sent;
        };
    std::string handed_back;
    door::Call doors;
    // How the call ends, its own session with it; a page fetched keeps no
    // result file.
    auto call_over = [&](calls::CallEnd end, int status) {
        // A browser's connection that opened no WebSocket (it fetched the
        // page) was no call of the menu: it keeps no result file.
        auto* web = dynamic_cast<remote::WebSession*>(call_session.get());
        if (!web || web->status() == 101) {
            end.note = write_result(options, start, caller, handed_back);
        } else if (web->status() >= 400) {
            // A request the page does not answer (a path, an origin, a
            // request too slow or too large) is refused, with its status.
            end = {calls::Ending::refused, "", "HTTP " + std::to_string(web->status())};
        } else if (end.ending == calls::Ending::hung_up) {
            end.note = "page only";
        }
        end_call_session(call_session.get(), end, status, options);
        return end;
    };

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
            call_over(end, status);
            ::_exit(status);
        }
        if (end.ending != calls::Ending::chosen || options.on_choice.empty())
            return call_over(end, status);
        door::DoorEnd door = run_on_choice(doors, options, end.detail, caller, call_ends, call_session.get());
        if ((door.outcome != door::Outcome::exited && door.outcome != door::Outcome::failed) ||
            door.status == HANG_UP_STATUS) {
            end.ending = door_ending(door.outcome);
            if (end.ending != calls::Ending::chosen)
                end.detail.clear();
            end = call_over(end, status);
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
