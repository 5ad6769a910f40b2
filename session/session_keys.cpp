#include "session/session_keys.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar::session {
namespace {

// Ready bytes are read in pieces of this size.
constexpr size_t READ_SIZE = 4096;

}  // namespace

SessionKeys::SessionKeys(EventLoop& loop, int input_fd, bool translate, AtInputEnd at_end)
    : loop_(loop), input_fd_(input_fd), at_end_(at_end), stream_(translate, Clock::now())
{
    loop_.watch_input(input_fd);
}

std::optional<Clock::time_point> SessionKeys::limit_deadline() const
{
    std::optional<Clock::time_point> idle;
    if (idle_limit_)
        idle = stream_.last_arrival() + *idle_limit_;
    return earlier(idle, time_up_);
}

void SessionKeys::reach_limit(SessionEnd reason)
{
    if (end_reason() != SessionEnd::none)
        return;
    if (on_limit_)
        on_limit_(reason);
    end(reason);
}

void SessionKeys::keep_type_ahead(bool keep)
{
    struct stat info;
    int type = 0;
    socklen_t length = sizeof type;
    peek_ = keep && ::fstat(input_fd_, &info) == 0 && S_ISSOCK(info.st_mode) &&
            ::getsockopt(input_fd_, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// Takes off the socket the bytes whose keys were all handed over: up to the
// end of the last key taken, or everything looked at when no key of it is
// left (protocol after the last key goes with it).
void SessionKeys::take_consumed()
{
    if (!peek_)
        return;
    // Keys queued with no byte of their own (a held start let go on its
    // own) end where the bytes looked at end.
    for (; keys_marked_ < stream_.user_keys_queued(); ++keys_marked_)
        key_ends_.push_back(fed_);
    long waiting = stream_.user_keys_queued() - stream_.user_keys_taken();
    long long upto = consumed_;
    if (waiting == 0) {
        upto = fed_;
        key_ends_.clear();
    } else {
        while (static_cast<long>(key_ends_.size()) > waiting) {
            upto = key_ends_.front();
            key_ends_.pop_front();
        }
    }
    while (upto > consumed_) {
        char scratch[READ_SIZE];
        size_t want = static_cast<size_t>(std::min<long long>(upto - consumed_, READ_SIZE));
        ssize_t got = ::recv(input_fd_, scratch, want, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        consumed_ += got;
    }
}

Poll SessionKeys::poll()
{
    Poll hang_up;
    hang_up.hang_up = true;
    bool waited = false;
    for (;;) {
        if (end_reason() != SessionEnd::none)
            return hang_up;
        Clock::time_point now = Clock::now();
        if (std::optional<Key> key = stream_.next(now)) {
            take_consumed();
            if (filter_ && key->console_key == 0 && !filter_->passes(key->character))
                continue;
            Poll poll;
            poll.character = key->character;
            poll.console_key = key->console_key;
            return poll;
        }
        if (time_up_ && now >= *time_up_) {
            reach_limit(SessionEnd::time_up);
            continue;
        }
        if (idle_limit_ && now >= stream_.last_arrival() + *idle_limit_) {
            reach_limit(SessionEnd::idle);
            continue;
        }
        if (input_ended_) {
            // A script still gets its idle polls, answered at once, so that
            // a pending ESC wait completes.
            if (at_end_ == AtInputEnd::idle_then_hang_up && idle_polls_left_ > 0) {
                --idle_polls_left_;
                return {};
            }
            end(SessionEnd::closed);
            continue;
        }
        std::optional<Clock::time_point> deadline = earlier(stream_.deadline(), limit_deadline());
        if (waited && deadline && now >= *deadline) {
            stream_.empty_poll();
            return {};
        }
        EventLoop::Ready ready = loop_.wait(deadline);
        waited = true;
        now = Clock::now();
        if (ready.ending) {
            end(SessionEnd::signal);
            continue;
        }
        if (ready.failed)
            input_ended_ = true;
        if (ready.input)
            read_input(now);
        if (ready.console)
            read_console(now);
    }
}

void SessionKeys::read_input(Clock::time_point now)
{
    char buffer[READ_SIZE];
    if (peek_)
        take_consumed();  // what is left on the socket is what was not looked at yet, first
    size_t skip = static_cast<size_t>(fed_ - consumed_);
    ssize_t count = peek_ ? ::recv(input_fd_, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT)
                          : ::read(input_fd_, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {  // end of file, or the other side is gone (EIO, a reset)
        input_ended_ = true;
        return;
    }
    if (peek_) {
        if (static_cast<size_t>(count) <= skip)
            return;
        // One byte at a time, so that each key is known by the byte that
        // completed it.
        for (size_t i = skip; i < static_cast<size_t>(count) && end_reason() == SessionEnd::none; ++i) {
            feed(std::string_view(buffer + i, 1), now);
            ++fed_;
            for (; keys_marked_ < stream_.user_keys_queued(); ++keys_marked_)
                key_ends_.push_back(fed_);
        }
        return;
    }
    feed(std::string_view(buffer, static_cast<size_t>(count)), now);
}

void SessionKeys::feed(std::string_view bytes, Clock::time_point now)
{
    if (!decoder_) {
        stream_.user_bytes(bytes, now);
        return;
    }
    std::string keys;
    if (!decoder_->decode(bytes, keys)) {
        end(SessionEnd::protocol);
        return;
    }
    stream_.user_bytes(keys, now);
}

void SessionKeys::read_console(Clock::time_point now)
{
    char buffer[256];
    ssize_t count = ::read(loop_.console_fd(), buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {  // the console's terminal is gone; the user goes on
        loop_.watch_console(-1);
        return;
    }
    stream_.console_bytes(std::string_view(buffer, static_cast<size_t>(count)), now);
}

}  // namespace lightbar::session
