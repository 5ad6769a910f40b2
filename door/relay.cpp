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
#include "remote/telnet.h"
#include "session/activity.h"
#include "session/pacing.h"
#include "signals/signals.h"

namespace lightbar::door {
namespace {

// How long the client may take to tell its terminal type and window size.
constexpr std::chrono::milliseconds TERMINAL_ANSWER(1000);

// How much of the door's output may wait for the caller before the door is
// read no more (its terminal then holds the rest, and the door waits).
constexpr size_t READ_AHEAD = 1 << 16;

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

Relay::Relay(int in, int out, const DoorOptions& options, remote::ProtocolSession* session)
    : in_(in),
      out_(out),
      options_(options),
      own_(session ? nullptr : std::make_unique<remote::TelnetSession>(true)),
      protocol_(session ? *session : *own_),
      last_key_(Clock::now())
{
    // A door's echo and answers are small writes, each wanted at once: not
    // held back for the caller's delayed acknowledgement of the one before.
    int on = 1;
    ::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int type = 0;
    socklen_t length = sizeof type;
    out_socket_ = ::getsockopt(out_, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    loop_.watch_input(in_);
}

Relay::~Relay() = default;

void Relay::take_protocol_output()
{
    std::string& wire = protocol_.outgoing();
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
    protocol_.receive(std::string_view(buffer, static_cast<size_t>(n)), keys_);
    take_protocol_output();
    if (session_ended(ending))
        return false;
    if (keys_.size() > before) {
        last_key_ = Clock::now();
        session::note_key();
    }
    return true;
}

bool Relay::session_ended(Outcome& ending)
{
    if (protocol_.broken()) {
        broken_ = true;
        ending = Outcome::protocol_error;
        return true;
    }
    if (protocol_.hung_up() || protocol_.finished()) {
        ending = Outcome::hung_up;
        return true;
    }
    return false;
}

void Relay::follow_window(int master)
{
    bool resized = protocol_.take_resized();
    remote::CallerTerminal told = protocol_.terminal();
    resized = resized || told.resizes != resizes_seen_;
    resizes_seen_ = told.resizes;
    if (!resized || told.columns <= 0 || told.rows <= 0)
        return;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(told.columns);
    size.ws_row = static_cast<unsigned short>(told.rows);
    ::ioctl(master, TIOCSWINSZ, &size);
}

bool Relay::room_for_door() const
{
    return to_caller_.size() < READ_AHEAD && !protocol_.waiting_for_room();
}

void Relay::read_door(int master, bool all)
{
    char buffer[16384];
    ssize_t n;
    while ((all || room_for_door()) && (n = ::read(master, buffer, sizeof buffer)) > 0) {
        protocol_.encode(std::string_view(buffer, static_cast<size_t>(n)));
        take_protocol_output();
    }
}

bool Relay::flush_caller()
{
    int error = 0;
    session::EventLoop::Sent sent = loop_.send(out_, out_socket_, to_caller_, options_.write_timeout, error);
    to_caller_.clear();
    return sent == session::EventLoop::Sent::all;
}

void Relay::learn_terminal(bool ask, std::string& type, int& columns, int& rows)
{
    auto settled = [this] {
        remote::CallerTerminal told = protocol_.terminal();
        return told.type_settled && told.size_settled;
    };
    if (ask && !settled()) {
        protocol_.ask_terminal();
        take_protocol_output();
        Clock::time_point until = Clock::now() + TERMINAL_ANSWER;
        if (!flush_caller())
            return;
        Outcome ignored = Outcome::exited;
        while (!closed_ && !broken_ && !settled()) {
            if (!loop_.wait(until).input)
                break;
            if (!read_caller(ignored))
                break;
            flush_caller();
        }
    }
    // The size now told is the door's first: a resize before it is no news.
    protocol_.take_resized();
    remote::CallerTerminal told = protocol_.terminal();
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
    remote::CallerTerminal told = protocol_.terminal();
    columns = told.columns;
    rows = told.rows;
}

DoorEnd Relay::run(int master, pid_t warden, int pidfd, int grace_ms)
{
    CaughtEndings signals;
    bool relaying = master >= 0;
    loop_.watch_input(relaying ? in_ : -1);
    loop_.wake_on(signals.fd(), [&signals] {
        return signals.caught() ? session::Verdict::end_run : session::Verdict::go_on;
    });
    to_door_ += keys_;
    keys_.clear();
    std::optional<Outcome> ending;
    Outcome ended = Outcome::hung_up;
    if (closed_)
        ending = Outcome::hung_up;
    else if (session_ended(ended))
        ending = ended;
    bool door_done = false, pausing = false, terminal_closed = false;
    int status = -1;
    std::optional<Clock::time_point> blocked_since;
    // 0: no idle limit.
    const std::chrono::milliseconds idle =
        session::milliseconds_of(options_.idle_seconds && *options_.idle_seconds > 0 ? *options_.idle_seconds : 0);
    const bool idle_limited = relaying && idle.count() > 0;
    const bool ticking = relaying && options_.tick_every && options_.tick_every->count() > 0;
    Clock::time_point next_tick = ticking ? Clock::now() + *options_.tick_every : Clock::time_point{};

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
        if (ticking)
            sooner(next_tick);

        // The warden, room for the caller, the door's terminal (read while
        // its output has somewhere to wait; its hang-up is seen anyway).
        struct pollfd watched[3] = {
            {door_done ? -1 : pidfd, POLLIN, 0},
            {relaying && !to_caller_.empty() ? out_ : -1, POLLOUT, 0},
            {relaying && !door_done && !terminal_closed ? master : -1,
             static_cast<short>((room_for_door() ? POLLIN : 0) | (to_door_.empty() ? 0 : POLLOUT)), 0},
        };
        session::EventLoop::Ready woke = loop_.wait(next, watched, 3);
        if (woke.failed)
            break;
        if (woke.ending) {
            ending = Outcome::signal;
            status = signals.caught();
            break;
        }
        now = Clock::now();
        const int pid_at = 0, out_at = watched[1].fd >= 0 ? 1 : -1, master_at = 2;
        auto ready = [&](int at, short events) { return at >= 0 && (watched[at].revents & events); };

        // The door's end first: a key that came with it is the pause's.
        if (ready(pid_at, POLLIN)) {
            int wstatus = 0;
            while (::waitpid(warden, &wstatus, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            door_done = true;
            if (!relaying)
                break;
            read_door(master, true);  // what the door wrote last, before any key
            if (!options_.pause_after)
                break;
            // Keys the door's terminal no longer took answer the pause.
            if (!to_door_.empty())
                break;
            pausing = true;
            last_key_ = now;
        }
        if (woke.input) {
            Outcome outcome = Outcome::hung_up;
            if (!read_caller(outcome)) {
                ending = outcome;
                break;
            }
            if (pausing && !keys_.empty())
                break;  // the key that ends the pause is the caller's answer to the door's screen
            to_door_ += keys_;
            keys_.clear();
            follow_window(master);
        }
        if (ready(master_at, POLLIN | POLLHUP | POLLERR)) {
            read_door(master, false);
            if (session_ended(ended)) {  // an encoding the session could not send
                ending = ended;
                break;
            }
        }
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
                closed_ = true;
                ending = Outcome::hung_up;
                break;
            }
        }
        if (ticking && now >= next_tick) {
            next_tick = now + *options_.tick_every;
            protocol_.tick();
            take_protocol_output();
            if (session_ended(ended)) {  // the protocol gave up on its caller
                ending = ended;
                break;
            }
        }
        // Output kept inside the session, for room the caller has not given
        // yet, waits as output not yet written does.
        bool waiting = !to_caller_.empty() || protocol_.waiting_for_room();
        blocked_since = waiting ? std::optional(blocked_since.value_or(now)) : std::nullopt;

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
        // Its end only: a signal caught meanwhile does not cut the grace short.
        session::EventLoop grace;
        struct pollfd ended = {pidfd, POLLIN, 0};
        grace.wait(Clock::now() + std::chrono::milliseconds(grace_ms + 500), &ended, 1);
        if (!(ended.revents & POLLIN))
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
        protocol_.encode(remote::farewell(
            end.outcome == Outcome::idle ? session::SessionEnd::idle : session::SessionEnd::time_up,
            options_.idle_seconds.value_or(0)));
        take_protocol_output();
    }
    // What the session answers last (a hang-up within the protocol is
    // answered) goes while the connection is up and taking it.
    if (!closed_ && end.outcome != Outcome::write_timeout)
        flush_caller();
    loop_.wake_on(-1, nullptr);  // the endings caught here are no longer watched
    return end;
}

}  // namespace lightbar::door
