#include "remote/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar::remote {
namespace {

// How long a console sequence may stay incomplete before its bytes count
// as plain characters.
constexpr std::chrono::milliseconds CONSOLE_SEQUENCE_WAIT{50};

// The one line a caller gets before the session ends for lack of a key or
// of time; the rendition is reset first so that it shows on any screen.
std::string idle_farewell(std::chrono::milliseconds idle)
{
    long seconds = static_cast<long>((idle.count() + 999) / 1000);
    return "\x1b[0m\r\nNo key for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           ": the session is closed. Goodbye.\r\n";
}
const char TIME_UP_FAREWELL[] = "\x1b[0m\r\nYour time is up: the session is closed. Goodbye.\r\n";

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Writes all of `bytes` to a local descriptor (the console, a copy);
// the errno of a failure, or 0.
int write_local(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace

Connection::Connection(int in, int out, Protocol protocol, const SessionLimits& limits)
    : in_(in), out_(out), protocol_(protocol), limits_(limits), last_key_(Clock::now())
{
    struct stat info;
    is_socket_ = ::fstat(out_, &info) == 0 && S_ISSOCK(info.st_mode);
    if (!is_socket_) {
        // A terminal, serial line or pipe: writes must not block past the
        // timeout, so they go through a non-blocking descriptor of this
        // process's own.  The one it was given may share its flags with
        // another process (the board that started a door), which a run
        // that ends by a signal must not leave non-blocking.
        std::string own = "/proc/self/fd/" + std::to_string(out);
        int fd = ::open(own.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            out_ = owned_out_ = fd;
    }
}

Connection::~Connection()
{
    if (owned_out_ >= 0)
        ::close(owned_out_);
}

void Connection::open()
{
    if (protocol_ == Protocol::telnet)
        telnet_.open();
}

void Connection::write(std::string_view bytes) { pending_.append(bytes); }

void Connection::flush()
{
    if (!pending_.empty()) {
        if (console_fd_ >= 0)
            write_local(console_fd_, pending_);
        for (int fd : copy_fds_) {
            int error = write_local(fd, pending_);
            if (error != 0 && copy_error_ == 0)
                copy_error_ = error;
        }
        if (protocol_ == Protocol::telnet)
            telnet_.encode(pending_);
        else
            wire_ += pending_;
        pending_.clear();
    }
    wire_ += telnet_.outgoing();
    telnet_.outgoing().clear();
    if (reason_ == HangUpReason::none)
        send_wire();
    wire_.clear();
}

void Connection::send_wire()
{
    size_t done = 0;
    std::optional<Clock::time_point> blocked_until;
    while (done < wire_.size()) {
        const char* bytes = wire_.data() + done;
        size_t left = wire_.size() - done;
        ssize_t written = is_socket_ ? ::send(out_, bytes, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                     : ::write(out_, bytes, left);
        if (written > 0) {
            done += static_cast<size_t>(written);
            blocked_until.reset();
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The caller is not reading: wait for room, for a while.
            if (!blocked_until)
                blocked_until = Clock::now() + limits_.write_timeout;
            struct pollfd watched[2] = {{out_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
            struct timespec timeout;
            int ready = ::ppoll(watched, wake_fd_ >= 0 ? 2 : 1, terminal::timeout_until(blocked_until, timeout), nullptr);
            if (ready == 0) {
                reason_ = HangUpReason::write_timeout;
                return;
            }
            if (ready > 0 && wake_fd_ >= 0 && (watched[1].revents & POLLIN) && !attended()) {
                reason_ = HangUpReason::signal;
                return;
            }
            continue;
        }
        reason_ = HangUpReason::closed;
        return;
    }
}

void Connection::end(HangUpReason reason, const std::string& farewell)
{
    if (reason_ != HangUpReason::none)
        return;
    if (!farewell.empty()) {
        pending_ += farewell;
        flush();
    }
    if (reason_ == HangUpReason::none)
        reason_ = reason;
}

std::optional<Clock::time_point> Connection::next_deadline() const
{
    std::optional<Clock::time_point> idle;
    if (limits_.idle_timeout)
        idle = last_key_ + *limits_.idle_timeout;
    return earlier(idle, limits_.time_up);
}

bool Connection::attended()
{
    char scratch[64];
    while (::read(wake_fd_, scratch, sizeof scratch) > 0) {
    }
    return !(attend_ && attend_());
}

std::optional<Clock::time_point> Connection::pacing_deadline() const
{
    // Only an ESC handed over can have the menu counting empty polls (its
    // wait for the rest of a sequence); after any other key, and before the
    // first, an empty poll may wait for input as long as it takes.  The key
    // dialects hold a sequence until it is complete, so the bytes after an
    // ESC that belong to it are already queued when it is handed over.
    std::optional<Clock::time_point> deadline;
    if (escape_handed_over_)
        deadline = pacer_.deadline();
    deadline = earlier(deadline, dialects_.release_at());
    return earlier(deadline, console_give_up_);
}

Poll Connection::key()
{
    session::ConsoleKey next = queue_[next_++];
    if (next_ == queue_.size()) {
        queue_.clear();
        next_ = 0;
    }
    last_key_ = Clock::now();
    pacer_.character(queue_arrived_);
    escape_handed_over_ = next.extended == 0 && next.character == '\x1b';
    Poll poll;
    poll.character = static_cast<uint8_t>(next.character);
    poll.console_key = next.extended;
    return poll;
}

Poll Connection::poll()
{
    Poll hang_up;
    hang_up.hang_up = true;
    for (;;) {
        if (next_ < queue_.size())
            return key();
        if (reason_ != HangUpReason::none)
            return hang_up;
        Clock::time_point now = Clock::now();
        if (limits_.time_up && now >= *limits_.time_up) {
            end(HangUpReason::time_up, TIME_UP_FAREWELL);
            continue;
        }
        if (limits_.idle_timeout && now >= last_key_ + *limits_.idle_timeout) {
            end(HangUpReason::idle, idle_farewell(*limits_.idle_timeout));
            continue;
        }
        // Nothing completed a held sequence in time: what its start stands
        // for on its own (a lone ESC), paced as if handed over when it came.
        std::string released;
        if (std::optional<Clock::time_point> came = dialects_.release_if_due(now, released)) {
            queue_characters(released, *came);
            continue;
        }
        if (console_give_up_ && now >= *console_give_up_) {
            give_up_console_sequence();
            continue;
        }
        // In the window after a key the polls are paced; after it, wait
        // for input or the session's next deadline, without waking.
        std::optional<Clock::time_point> deadline = earlier(next_deadline(), pacing_deadline());
        if (deadline && now >= *deadline) {
            pacer_.empty_poll();
            return {};
        }
        wait_for_input(deadline);
    }
}

void Connection::give_up_console_sequence()
{
    std::vector<session::ConsoleKey> keys;
    console_decoder_.release(keys);
    console_give_up_.reset();
    for (const session::ConsoleKey& key : keys)
        if (key.extended != 0 || key.character != '\0')
            queue_.push_back(key);
    if (!keys.empty())
        queue_arrived_ = Clock::now();
}

void Connection::wait_for_input(std::optional<Clock::time_point> deadline)
{
    struct pollfd watched[3] = {{in_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {console_fd_, POLLIN, 0}};
    struct timespec timeout;
    int ready = ::ppoll(watched, 3, terminal::timeout_until(deadline, timeout), nullptr);  // negative fds are skipped
    if (ready < 0) {
        if (errno != EINTR)
            reason_ = HangUpReason::closed;
        return;
    }
    if (ready == 0)
        return;
    if ((watched[1].revents & POLLIN) && !attended()) {
        reason_ = HangUpReason::signal;
        return;
    }
    if (watched[0].revents != 0)
        read_caller();
    if (watched[2].revents != 0)
        read_console();
}

void Connection::arrived(std::string_view keys, Clock::time_point now)
{
    std::string translated;
    Clock::time_point came = dialects_.feed(keys, translated, now);
    queue_characters(translated, came);
}

void Connection::queue_characters(std::string_view characters, Clock::time_point arrived)
{
    size_t before = queue_.size();
    for (char c : characters)
        if (c != '\0')  // a NUL is no key
            queue_.push_back({0, c});
    if (queue_.size() > before)
        queue_arrived_ = arrived;
}

void Connection::read_caller()
{
    char buffer[4096];
    ssize_t count = ::read(in_, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {  // closed by the caller, or failed (reset, EIO)
        reason_ = HangUpReason::closed;
        return;
    }
    std::string_view bytes(buffer, static_cast<size_t>(count));
    Clock::time_point now = Clock::now();
    if (protocol_ == Protocol::raw) {
        arrived(bytes, now);
        return;
    }
    std::string keys;
    telnet_.receive(bytes, keys);
    if (telnet_.broken()) {
        reason_ = HangUpReason::protocol;
        return;
    }
    arrived(keys, now);
    if (!telnet_.outgoing().empty())
        flush();  // answers to the client's negotiation go out at once
}

void Connection::read_console()
{
    char buffer[256];
    ssize_t count = ::read(console_fd_, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {  // the console's terminal is gone; the caller goes on
        console_fd_ = -1;
        console_give_up_.reset();
        return;
    }
    std::vector<session::ConsoleKey> keys;
    console_decoder_.feed(std::string_view(buffer, static_cast<size_t>(count)), keys);
    size_t before = queue_.size();
    for (const session::ConsoleKey& key : keys)
        if (key.extended != 0 || key.character != '\0')
            queue_.push_back(key);
    if (queue_.size() > before)
        queue_arrived_ = Clock::now();
    if (console_decoder_.holding())
        console_give_up_ = Clock::now() + CONSOLE_SEQUENCE_WAIT;
    else
        console_give_up_.reset();
}

}  // namespace lightbar::remote
