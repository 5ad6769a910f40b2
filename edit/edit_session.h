// One session of the editor: on the terminal (its alternate screen in raw
// mode, put back on every way out) or scripted, the keys from a file or a
// pipe byte for byte, every byte drawn going to a screen file as well.
#pragma once

#include <functional>
#include <string>

#include "edit/editor.h"
#include "screenmodel/screen_model.h"

namespace lightbar::edit {

struct SessionSetup {
    int keys_fd = -1;    // scripted: the keys come from here; -1: from the terminal
    int screen_fd = -1;  // every byte drawn goes here too; -1: none
    // Takes every byte drawn as well, for a picture of the last screen; null: none.
    screenmodel::ScreenModel* picture = nullptr;
    // Says one line to the user (on standard error).
    std::function<void(const std::string&)> complain;
};

// Runs `editor` until `q` (0, or 1 when the last save failed) or the keys
// end (3, unsaved changes lost); 1 when the terminal cannot be set up or
// is smaller than 80 x 25.  A signal that ends the process ends it here,
// after the terminal is put back.
int run_session(Editor& editor, const SessionSetup& setup);

}  // namespace lightbar::edit
