#include "session/key_stream.h"

#include <algorithm>

#include "session/activity.h"

namespace lightbar::session {
KeyStream::KeyStream(bool translate, Clock::time_point start)
    : translate_(translate), last_key_(start), last_arrival_(start)
{
    // Translated keys reach the plug-in whole, and before the first one no
    // wait after ESC is under way in it: its first poll may already wait
    // for input.
    if (translate_)
        empty_polls_ = FAST_POLLS;
}

void KeyStream::queue(std::string_view characters, Clock::time_point arrived, bool user)
{
    for (char c : characters)
        queue_.push_back({{static_cast<uint8_t>(c), 0}, arrived, user});
    if (user) {
        user_queued_ += static_cast<long>(characters.size());
        if (!characters.empty())
            note_key();
    }
    if (!characters.empty())
        last_arrival_ = arrived;
}

void KeyStream::queue_console(const std::vector<Key>& keys, Clock::time_point arrived)
{
    bool any = false;
    for (const Key& key : keys) {
        if (key.console_key == 0 && key.character == 0)
            continue;  // a NUL from the console is no key
        queue_.push_back({key, arrived, false});
        any = true;
    }
    if (any)
        last_arrival_ = arrived;
}

void KeyStream::user_bytes(std::string_view bytes, Clock::time_point now)
{
    if (!translate_) {
        queue(bytes, now, true);
        return;
    }
    std::string out;
    Clock::time_point came = dialects_.feed(bytes, out, now);
    queue(out, came, true);
    if (!bytes.empty())
        last_arrival_ = std::max(last_arrival_, now);  // a key consumed whole counts as activity too
}

void KeyStream::console_bytes(std::string_view bytes, Clock::time_point now)
{
    std::vector<Key> keys;
    console_.feed(bytes, keys);
    queue_console(keys, now);
    if (console_.holding())
        console_release_ = now + CONSOLE_ESC_WAIT;
    else
        console_release_.reset();
}

std::optional<Key> KeyStream::next(Clock::time_point now)
{
    if (queue_.empty()) {
        // Nothing completed a held start in time: what it stands for on its
        // own, counted as arrived when its ESC came.
        std::string released;
        if (std::optional<Clock::time_point> came = dialects_.release_if_due(now, released))
            queue(released, *came, true);
        if (console_release_ && now >= *console_release_) {
            std::vector<Key> keys;
            console_.release(keys);
            console_release_.reset();
            queue_console(keys, now);
        }
    }
    if (queue_.empty())
        return std::nullopt;
    Queued next = queue_.front();
    queue_.pop_front();
    if (next.user)
        ++user_taken_;
    if (next.key.character != 0 || next.key.console_key != 0) {  // a NUL leaves the pacing as it was
        last_key_ = next.arrived;
        empty_polls_ = 0;
    }
    return next.key;
}

std::optional<Clock::time_point> KeyStream::pacing_deadline() const
{
    if (empty_polls_ >= FAST_POLLS)
        return std::nullopt;
    return translate_ ? last_key_ : last_key_ + FIRST_WAIT + STEP * empty_polls_;
}

std::optional<Clock::time_point> KeyStream::deadline() const
{
    if (!queue_.empty())
        return Clock::time_point::min();
    return earlier(earlier(pacing_deadline(), dialects_.release_at()), console_release_);
}

}  // namespace lightbar::session
