// The listener's calls on, and their endings; its signals.
#include <sys/wait.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "serve/listener_process.h"

namespace lightbar::serve {

size_t Listener::callers_on() const
{
    size_t on = sessions_.size();
    for (const auto& [fd, link] : prepared_)
        on += link.calls_handed();
    for (const auto& [fd, pending] : pending_)
        on += pending.kind == Pending::Kind::first_bytes || pending.kind == Pending::Kind::request;
    return on;
}

void Listener::on_signals()
{
    bool child = false, hangup = false;
    while (int signo = signals_.take()) {
        switch (signo) {
        case SIGCHLD:
            child = true;
            break;
        case SIGHUP:
            hangup = true;
            break;
        case SIGTERM:
        case SIGINT:
            if (++terms_ == 1)
                stop_listening();
            else
                end_all_calls();
            break;
        }
    }
    if (child)
        reap();
    if (hangup && terms_ == 0)
        reread();
}

// No more callers; those on stay to the end of their calls.
void Listener::stop_listening()
{
    for (auto& [fd, transport] : listening_)
        ::close(fd);
    listening_.clear();
    // A caller whose first bytes are awaited holds a line: its call starts,
    // as a call on.
    for (auto at = pending_.begin(); at != pending_.end();) {
        int fd = at->first;
        ++at;
        settle_pending(fd, "the listener is stopping");
    }
    for (auto& [fd, link] : prepared_)
        retire_prepared(fd);
    log_counts(true);
    size_t on = callers_on();
    log("stopped listening, " + std::to_string(on) + (on == 1 ? " caller on" : " callers on"));
}

void Listener::end_all_calls()
{
    log("ending the " + std::to_string(callers_on()) + " calls left");
    for (auto& [pid, session] : sessions_)
        ::kill(pid, SIGTERM);
    for (auto& [fd, link] : prepared_)
        ::kill(link.pid(), SIGTERM);
    if (check_pid_ > 0)
        ::kill(check_pid_, SIGTERM);
}

void Listener::reap()
{
    std::vector<std::pair<pid_t, int>> ended;
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
        ended.emplace_back(pid, status);
    // A caller's process sends its report before it ends, so the reports
    // of every process reaped here are waiting; so are the prepared
    // processes' words on the callers' processes they started, when one of
    // those comes to the listener because the process it was forked from
    // has ended.
    drain_prepared();
    drain_reports();
    for (auto [pid, status] : ended) {
        if (pid == check_pid_)
            finish_check(status);
        else
            end_session(pid, status);
    }
}

void Listener::drain_reports()
{
    for (;;) {
        Received received = receive_message(reports_[0]);
        if (received.result != Received::Result::message)
            return;
        ActivityBody activity;
        if (received.type == MessageType::activity && body_of(received, activity)) {
            note_activity(activity);
            continue;
        }
        ReportBody report;
        if (received.type != MessageType::report || !body_of(received, report))
            continue;
        SessionEnd end;
        end.ending = static_cast<Ending>(report.ending);
        end.detail.assign(report.key, std::min<size_t>(report.key_length, KEY_BYTES));
        end.note.assign(report.note, std::min<size_t>(report.note_length, NOTE_BYTES));
        reported_[report.pid] = end;
    }
}

void Listener::free_line(const Session& session)
{
    nodes_.give_back(session.caller.node);
    // A call's end frees descriptors, the listener's own or the system's.
    resume_accepting();
    if (--per_address_[session.address] == 0)
        per_address_.erase(session.address);
}

void Listener::end_unstarted(const Session& session, Ending ending, const std::string& why, int node)
{
    free_line(session);
    if (session.logged)
        log_call(session.caller.address, session.caller.port, node, ending, why, session.start);
}

void Listener::end_session(pid_t pid, int status)
{
    auto found = sessions_.find(pid);
    if (found == sessions_.end())
        return;
    Session session = std::move(found->second);
    sessions_.erase(found);
    free_line(session);

    SessionEnd end;
    std::string detail;
    auto report = reported_.find(pid);
    if (WIFSIGNALED(status)) {
        end.ending = Ending::signal;
        detail = calls::signal_name(WTERMSIG(status));
    } else if (report != reported_.end()) {
        end = report->second;
        if (end.ending < Ending::chosen || end.ending > calls::LAST_ENDING)
            end.ending = Ending::failed;
        if (end.ending == Ending::chosen)
            detail = end.detail;
    } else {
        end.ending = Ending::failed;
        detail = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (report != reported_.end())
        reported_.erase(report);
    doing_.erase(pid);
    if (session.logged)
        log_call(session.caller.address, session.caller.port, session.caller.node, end.ending, detail,
                 session.start, end.note);
}

}  // namespace lightbar::serve
