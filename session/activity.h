// What a served call is doing, told to whoever watches the node (the
// listener of `lightbar serve`): a key from the caller, a door started (its
// first process) or the menu again.  Nobody watches unless a watcher is
// set; keys are passed on at most once a second.
#pragma once

#include <sys/types.h>

namespace lightbar::session {

enum class Activity { key, door, menu };

// `pid`: with door, the door's first process; otherwise 0.
using ActivityWatcher = void (*)(Activity activity, pid_t pid);

void watch_activity(ActivityWatcher watcher);
void note_key();
void note_door(pid_t pid);
void note_menu();

}  // namespace lightbar::session
