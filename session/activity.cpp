#include "session/activity.h"

#include <chrono>

namespace lightbar::session {
namespace {

ActivityWatcher watcher_ = nullptr;
std::chrono::steady_clock::time_point last_key_told_{};

}  // namespace

void watch_activity(ActivityWatcher watcher)
{
    watcher_ = watcher;
    last_key_told_ = {};
}

void note_key()
{
    if (!watcher_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_key_told_ < std::chrono::seconds(1))
        return;
    last_key_told_ = now;
    watcher_(Activity::key, 0);
}

void note_door(pid_t pid)
{
    if (watcher_)
        watcher_(Activity::door, pid);
}

void note_menu()
{
    if (watcher_)
        watcher_(Activity::menu, 0);
}

}  // namespace lightbar::session
