// The editor: the menus of one configuration, changed key by key, and the
// screen that shows them.  The screen is what the plug-in paints for the
// configuration as it now stands (over the art), read through the screen
// model; the editor adds only the cursor on the selected item and one
// status line (or the key list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "edit/edit_keys.h"
#include "edit/layout.h"
#include "menutools/config_check.h"
#include "screenmodel/screen_model.h"
#include "terminal/charset.h"

namespace lightbar::edit {

struct EditorSetup {
    std::string path;                  // the configuration file
    std::optional<std::string> text;   // its bytes as read; none: it does not exist yet
    std::string art;                   // drawn first, before the character set is applied
    terminal::Charset charset = terminal::Charset::raw;
};

class Editor {
public:
    explicit Editor(EditorSetup setup);

    enum class Step { go_on, quit };
    Step handle(const Key& key);

    // The whole screen for a terminal of `rows` rows (25 or more).
    std::string frame(int rows) const;

    // The file as it would be saved now.
    const std::string& text() const { return shown_.text; }
    bool modified() const { return !saved_ || *saved_ != shown_.text; }
    // A save failed and none succeeded since.
    bool save_failed() const { return save_failed_; }

    // The screen model of the plug-in's paint (with the art), and the
    // check's findings, for the configuration as it now stands.
    const screenmodel::ScreenModel& painted() const { return shown_.model; }
    const std::vector<menutools::Diagnostic>& findings() const { return shown_.findings; }

private:
    struct Shown {
        std::string text;
        screenmodel::ScreenModel model;
        std::vector<menutools::Diagnostic> findings;
    };
    struct Snapshot {
        Layout layout;
        int menu, item;
    };
    enum class Mode { normal, text, hotkey, confirm_quit, confirm_overwrite, help };

    Shown shown_of(const Layout& layout) const;
    void show(const Layout& layout);
    void show_edited();
    void change(const Layout& layout);
    void select(int menu, int item);
    Step normal_key(const Key& key, bool save_armed);
    void text_key(const Key& key);
    void hotkey_key(const Key& key);
    void move(int columns, int rows);
    void add_item();
    void remove_item();
    void add_menu();
    void remove_menu();
    void step_colour(int which, int step);
    void step_back(std::vector<Snapshot>& from, std::vector<Snapshot>& to, const char* empty);
    void save(bool forced);
    void write_file();
    std::string item_name() const;
    std::string status() const;
    std::string help_screen() const;
    char free_hotkey(const Layout& layout) const;

    EditorSetup setup_;
    std::string name_;  // the file's name in the status line
    Layout original_;   // what the plug-in loaded from the file as read
    Layout layout_;
    Shown shown_;
    int menu_ = 0, item_ = 0;  // the selection, from 0
    std::vector<Snapshot> undo_, redo_;
    Mode mode_ = Mode::normal;
    std::string edited_;     // the text being edited
    size_t cursor_ = 0;      // ... and the cursor in it, in bytes
    Shown editing_;          // ... and the screen with it
    std::string message_;    // a word on the last key, until the next
    bool save_armed_ = false;  // a save was refused for errors by the key before
    std::optional<std::string> saved_;  // the file as last read or written
    bool save_failed_ = false;
};

}  // namespace lightbar::edit
