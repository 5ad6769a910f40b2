#include "serve/listener_state.h"

namespace lightbar::serve::detail {

// --- The caller's own process -------------------------------------------------

// Closes every descriptor from 3 up but those in `keep` and the write end
// of the reports' socket: the listener's own, other callers' connections,
// and any the listener itself was started with.
void Listener::close_inherited(std::initializer_list<int> keep)
{
    std::vector<int> kept(keep);
    kept.push_back(records_[1]);
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    for (int fd : kept) {
        if (fd < static_cast<int>(from))
            continue;
        if (fd > static_cast<int>(from))
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
}

// A caller who is no balancer may not name another caller: true when the
// connection starts like a PROXY header.  Only bytes already there count (a
// balancer sends its header at once); the start of one is waited for,
// within the header's time, to tell.  A caller who sends nothing first is
// served at once.
bool Listener::names_another_caller(int fd)
{
    Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(options_.proxy_timeout));
    Resemblance looks = Resemblance::no;
    for (;;) {
        ssize_t seen = 0, seen_after = 0;
        looks = waiting_resemblance(fd, &seen);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (looks != Resemblance::maybe || left <= 0)
            break;
        struct pollfd more = {fd, POLLIN, 0};
        ::poll(&more, 1, static_cast<int>(left));
        waiting_resemblance(fd, &seen_after);
        if (seen_after == seen)
            break;  // closed, or nothing new: no header
    }
    return looks == Resemblance::yes;
}

// Tells the listener how the call ended, and ends the caller's process.
void Listener::report_and_exit(const SessionEnd& end)
{
    EndRecord record{};
    record.pid = ::getpid();
    record.ending = static_cast<uint8_t>(end.ending);
    record.key_length = static_cast<uint8_t>(std::min(end.detail.size(), KEY_BYTES));
    std::memcpy(record.key, end.detail.data(), record.key_length);
    ::send(records_[1], &record, sizeof record, MSG_NOSIGNAL);
    ::_exit(0);
}

void Listener::run_session(int fd, const Caller& caller, bool header_checked)
{
    close_inherited({fd});
    session::signals::default_broken_pipe();
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    SessionEnd end;
    if (::getuid() == 0 || ::geteuid() == 0)
        end.ending = Ending::failed;
    else if (!header_checked && names_another_caller(fd))
        end.ending = Ending::refused;
    else
        end = callbacks_.session(fd, caller, config_, {});
    report_and_exit(end);
}

// --- Sessions ending ----------------------------------------------------------

void Listener::on_signals()
{
    signalfd_siginfo info;
    bool child = false, hangup = false;
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGCHLD:
            child = true;
            break;
        case SIGHUP:
            hangup = true;
            break;
        case SIGTERM:
        case SIGINT:
            if (++terms_ == 1) {
                // No more callers; those on stay to the end of their calls.
                for (int fd : listening_)
                    ::close(fd);
                listening_.clear();
                for (auto at = pending_.begin(); at != pending_.end();) {
                    Pending& p = at->second;
                    ++at;
                    if (p.kind == Pending::Kind::proxy)
                        log_call(address_text(p.address), p.port, 0, Ending::refused, "the listener is stopping",
                                 p.start);
                    end_pending(p.fd);
                }
                for (auto& [fd, prepared] : prepared_)
                    retire_prepared(fd);
                log("stopped listening, " + std::to_string(callers_on()) + " callers on");
            } else {
                log("ending the " + std::to_string(callers_on()) + " calls left");
                for (auto& [pid, session] : sessions_)
                    ::kill(pid, SIGTERM);
                for (auto& [fd, prepared] : prepared_)
                    ::kill(prepared.pid, SIGTERM);
                if (check_pid_ > 0)
                    ::kill(check_pid_, SIGTERM);
            }
            break;
        }
    }
    if (child)
        reap();
    if (hangup && terms_ == 0)
        reread();
}

void Listener::reap()
{
    std::vector<std::pair<pid_t, int>> ended;
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
        ended.emplace_back(pid, status);
    // A session sends its record before it ends, so the records of every
    // process reaped here are waiting; so are the prepared processes' words
    // on the callers' processes they started, when one of those comes to
    // the listener because the process it was forked from has ended.
    drain_prepared();
    drain_records();
    for (auto [pid, status] : ended) {
        if (pid == check_pid_)
            finish_check(status);
        else
            end_session(pid, status);
    }
    if (accept_paused_ && !ended.empty()) {
        for (int l : listening_) {
            struct epoll_event event {};
            event.events = EPOLLIN;
            event.data.u64 = tagged(Tag::listening, l);
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, l, &event);
        }
        accept_paused_ = false;
    }
}

void Listener::drain_records()
{
    EndRecord record;
    while (::recv(records_[0], &record, sizeof record, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof record)) {
        SessionEnd end;
        end.ending = static_cast<Ending>(record.ending);
        end.detail.assign(record.key, std::min<size_t>(record.key_length, KEY_BYTES));
        reported_[record.pid] = end;
    }
}

void Listener::free_line(const Session& session)
{
    free_nodes_.insert(session.caller.node);
    if (--per_address_[session.address] == 0)
        per_address_.erase(session.address);
}

void Listener::end_unstarted(const Session& session, const std::string& why)
{
    free_line(session);
    if (session.logged)
        log_call(session.caller.address, session.caller.port, 0, Ending::failed, why, session.start);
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
        if (end.ending == Ending::refused)
            detail = "a PROXY header from an address not allowed to send one";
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
    if (session.logged)
        log_call(session.caller.address, session.caller.port, session.caller.node, end.ending, detail,
                 session.start);
}

}  // namespace lightbar::serve::detail
