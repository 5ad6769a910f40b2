#include "door/relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "remote/caller_output.h"
#include "session/pacing.h"
#include "signals/signals.h"

namespace lightbar::door {
namespace {

// How long the client may take to tell its terminal type and window size.
constexpr std::chrono::milliseconds TERMINAL_ANSWER(1000);

void nothing_to_restore() {}

// The ending signals of the caller's process, caught while a door runs:
// the first one ends the call in order.  The one place doors touch the
// process's signals.
class CaughtEndings {
public:
    CaughtEndings()
    {
        std::string error;
        armed_ = signals::add_restore(&nothing_to_restore, error);
    }
    ~CaughtEndings()
    {
        if (armed_)
            signals::remove_restore(&nothing_to_restore);
    }
    CaughtEndings(const CaughtEndings&) = delete;
    CaughtEndings& operator=(const CaughtEndings&) = delete;
    int fd() const { return armed_ ? signals::wake_fd() : -1; }
    int caught() const { return armed_ ? signals::caught() : 0; }

private:
    bool armed_ = false;
};

int left_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

ssize_t read_some(int fd, char* buffer, size_t size)
{
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK)
        n = ::read(fd, buffer, size);
    return n;
}

ssize_t write_some(int fd, const std::string& bytes)
{
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK)
        n = ::write(fd, bytes.data(), bytes.size());
    return n;
}

bool would_block(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

}  // namespace

void end_by_signal(int signo)
{
    signals::die_of(signo);
}

Relay::Relay(int in, int out, const DoorOptions& options)
    : in_(in), out_(out), options_(options), last_key_(Clock::now())
{
    // A door's echo and answers are small writes, each wanted at once: not
    // held back for the caller's delayed acknowledgement of the one before.
    int on = 1;
    ::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Relay::~Relay() = default;

void Relay::take_protocol_output()
{
    std::string& wire = telnet_.outgoing();
    to_caller_ += wire;
    wire.clear();
}

bool Relay::read_caller(Outcome& ending)
{
    char buffer[4096];
    ssize_t n = read_some(in_, buffer, sizeof buffer);
    if (would_block(n))
        return true;
    if (n <= 0) {
        closed_ = true;
        ending = Outcome::hung_up;
        return false;
    }
    size_t before = keys_.size();
    telnet_.receive(std::string_view(buffer, static_cast<size_t>(n)), keys_);
    take_protocol_output();
    if (telnet_.broken()) {
        broken_ = true;
        ending = Outcome::protocol_error;
        return false;
    }
    if (keys_.size() > before)
        last_key_ = Clock::now();
    return true;
}

void Relay::read_door(int master, size_t most)
{
    char buffer[16384];
    ssize_t n;
    while (to_caller_.size() < most && (n = ::read(master, buffer, sizeof buffer)) > 0) {
        telnet_.encode(std::string_view(buffer, static_cast<size_t>(n)));
        take_protocol_output();
    }
}

bool Relay::flush_caller(Clock::time_point until)
{
    while (!to_caller_.empty()) {
        ssize_t n = write_some(out_, to_caller_);
        if (n > 0) {
            to_caller_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (!would_block(n))
            return false;
        struct pollfd writable = {out_, POLLOUT, 0};
        if (::poll(&writable, 1, left_ms(until)) == 0)
            return false;
    }
    return true;
}

void Relay::learn_terminal(std::string& type, int& columns, int& rows)
{
    telnet_.ask_terminal();
    take_protocol_output();
    Clock::time_point until = Clock::now() + TERMINAL_ANSWER;
    if (!flush_caller(Clock::now() + options_.write_timeout))
        return;
    Outcome ignored = Outcome::exited;
    while (!closed_ && !broken_ &&
           !(telnet_.terminal().type_settled && telnet_.terminal().size_settled)) {
        struct pollfd readable = {in_, POLLIN, 0};
        if (::poll(&readable, 1, left_ms(until)) <= 0)
            break;
        read_caller(ignored);
        flush_caller(Clock::now() + options_.write_timeout);
    }
    const remote::TelnetTerminal& told = telnet_.terminal();
    if (!told.type.empty())
        type = told.type;
    if (told.columns > 0 && told.rows > 0) {
        columns = told.columns;
        rows = told.rows;
    }
    resizes_seen_ = told.resizes;
}

void Relay::window(int& columns, int& rows) const
{
    columns = telnet_.terminal().columns;
    rows = telnet_.terminal().rows;
}

DoorEnd Relay::run(int master, pid_t warden, int pidfd, int grace_ms)
{
    CaughtEndings signals;
    bool relaying = master >= 0;
    to_door_ += keys_;
    keys_.clear();
    std::optional<Outcome> ending;
    if (closed_)
        ending = Outcome::hung_up;
    else if (broken_)
        ending = Outcome::protocol_error;
    bool door_done = false, pausing = false, terminal_closed = false;
    int status = -1;
    std::optional<Clock::time_point> blocked_since;
    // 0: no idle limit.
    const std::chrono::milliseconds idle =
        session::milliseconds_of(options_.idle_seconds && *options_.idle_seconds > 0 ? *options_.idle_seconds : 0);
    const bool idle_limited = relaying && idle.count() > 0;

    while (!ending) {
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        auto sooner = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
        if (idle_limited)
            sooner(last_key_ + idle);
        if (options_.time_up)
            sooner(*options_.time_up);
        if (blocked_since)
            sooner(*blocked_since + options_.write_timeout);

        struct pollfd watched[5];
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            watched[count] = {fd, events, 0};
            return static_cast<int>(count++);
        };
        int pid_at = door_done ? -1 : watch(pidfd, POLLIN);
        int signal_at = signals.fd() >= 0 ? watch(signals.fd(), POLLIN) : -1;
        int in_at = relaying ? watch(in_, POLLIN) : -1;
        int out_at = relaying && !to_caller_.empty() ? watch(out_, POLLOUT) : -1;
        int master_at = -1;
        if (relaying && !door_done && !terminal_closed)
            master_at = watch(master, static_cast<short>(POLLIN | (to_door_.empty() ? 0 : POLLOUT)));
        int timeout = next ? left_ms(*next) : -1;
        if (::poll(watched, count, timeout) < 0 && errno != EINTR)
            break;
        now = Clock::now();
        auto ready = [&](int at, short events) { return at >= 0 && (watched[at].revents & events); };

        if (ready(signal_at, POLLIN) && signals.caught()) {
            ending = Outcome::signal;
            status = signals.caught();
            break;
        }
        // The door's end first: a key that came with it is the pause's.
        if (ready(pid_at, POLLIN)) {
            int wstatus = 0;
            while (::waitpid(warden, &wstatus, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            door_done = true;
            if (!relaying)
                break;
            read_door(master, std::string::npos);  // what the door wrote last, before any key
            if (!options_.pause_after)
                break;
            // Keys the door's terminal no longer took answer the pause.
            if (!to_door_.empty())
                break;
            pausing = true;
            last_key_ = now;
        }
        if (ready(in_at, POLLIN | POLLHUP | POLLERR)) {
            Outcome outcome = Outcome::hung_up;
            if (!read_caller(outcome)) {
                ending = outcome;
                break;
            }
            if (pausing && !keys_.empty())
                break;  // the key that ends the pause is the caller's answer to the door's screen
            to_door_ += keys_;
            keys_.clear();
            const remote::TelnetTerminal& told = telnet_.terminal();
            if (told.resizes != resizes_seen_ && told.columns > 0 && told.rows > 0) {
                resizes_seen_ = told.resizes;
                struct winsize size {};
                size.ws_col = static_cast<unsigned short>(told.columns);
                size.ws_row = static_cast<unsigned short>(told.rows);
                ::ioctl(master, TIOCSWINSZ, &size);
            }
        }
        if (ready(master_at, POLLIN | POLLHUP | POLLERR))
            read_door(master, 1 << 16);
        // Nothing has the door's terminal open any more: the door is
        // ending, and keys from now on are the caller's, not the door's.
        if (ready(master_at, POLLHUP))
            terminal_closed = true;
        if (ready(master_at, POLLOUT) && !to_door_.empty() && !terminal_closed) {
            ssize_t n = ::write(master, to_door_.data(), to_door_.size());
            if (n > 0)
                to_door_.erase(0, static_cast<size_t>(n));
            else if (n < 0 && errno == EIO)
                terminal_closed = true;  // the door is ending: what it did not take stays the caller's
        }
        if (!to_caller_.empty() && (ready(out_at, POLLOUT) || out_at < 0)) {
            ssize_t n = write_some(out_, to_caller_);
            if (n > 0)
                to_caller_.erase(0, static_cast<size_t>(n));
            else if (!would_block(n)) {
                ending = Outcome::hung_up;
                break;
            }
        }
        blocked_since = to_caller_.empty() ? std::nullopt : std::optional(blocked_since.value_or(now));

        if (blocked_since && now - *blocked_since >= options_.write_timeout)
            ending = Outcome::write_timeout;
        else if (options_.time_up && now >= *options_.time_up)
            ending = Outcome::time_up;
        else if (idle_limited && now - last_key_ >= idle)
            ending = Outcome::idle;
    }

    DoorEnd end;
    if (!door_done) {
        // The call ends with the door in it: the warden hangs it up.
        ::kill(warden, SIGTERM);
        struct pollfd ended = {pidfd, POLLIN, 0};
        if (::poll(&ended, 1, grace_ms + 500) <= 0)
            ::kill(warden, SIGKILL);
        int wstatus = 0;
        while (::waitpid(warden, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ending) {
        end.outcome = Outcome::exited;
        end.status = status;
    } else {
        end.outcome = *ending;
        end.status = *ending == Outcome::signal ? status : -1;
    }
    if (end.outcome == Outcome::idle || end.outcome == Outcome::time_up) {
        telnet_.encode(remote::farewell(
            end.outcome == Outcome::idle ? session::SessionEnd::idle : session::SessionEnd::time_up,
            options_.idle_seconds.value_or(0)));
        take_protocol_output();
    }
    if (end.outcome != Outcome::hung_up && end.outcome != Outcome::write_timeout)
        flush_caller(Clock::now() + options_.write_timeout);
    return end;
}

}  // namespace lightbar::door
