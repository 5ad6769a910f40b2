/*
 * Keeps a layout of menus, changes it key by key, and derives from it the file text, the painted
 * screen and the findings. handle() sends a key to the function for the present mode; an edit
 * there builds a changed copy of the layout and passes it to change(), which records the old state
 * for undo and rebuilds what is shown. frame() then draws from that result without altering
 * anything. Saving writes the same text that was painted and checked, after comparing the file on
 * disk with the text last read or written. The selection has to stay within the layout, which
 * select() sees to.
 */
#include "edit/editor.h"

#include <algorithm>
#include <cstdio>

#include "edit/config_changes.h"
#include "edit/save_file.h"
#include "host/keys.h"
#include "menu/config_writer.h"
#include "menutools/check_report.h"
#include "menutools/first_screen.h"
#include "platform/config_reader.h"
#include "screenmodel/safe_text.h"
#include "screenmodel/screen_repaint.h"
#include "screenmodel/text_width.h"
#include "terminal/terminal.h"

namespace lightbar::edit {
namespace {

using screenmodel::SCREEN_COLUMNS;
using screenmodel::SCREEN_ROWS;

constexpr unsigned char CTRL_S = 0x13;
constexpr unsigned char ENTER = '\r';
constexpr unsigned char TAB = '\t';
constexpr unsigned char BACKSPACE = 0x7f;
constexpr unsigned char CTRL_H = 0x08;

// The status line's colours: black on light grey, apart from the menus'.
constexpr char STATUS_RENDITION[] = "\x1b[0;30;47m";
constexpr char PLAIN_RENDITION[] = "\x1b[0m";

// The sequence takes the row before the column, the reverse of the parameters; both count from 1.
std::string at(int column, int row)
{
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
    return sequence;
}

// `text` cut to `columns` columns, or padded with blanks to them.
std::string fitted(const std::string& text, int columns)
{
    std::string cut = text;
    size_t bytes = cut.size();
    // Bytes are dropped from the end one at a time, keeping whole characters, until the width
    // fits. If a character two columns wide is cut at an odd limit, the padding below fills the
    // column left over.
    while (static_cast<int>(screenmodel::text_columns(cut)) > columns && bytes > 0)
        cut = std::string(screenmodel::whole_characters_within(text, --bytes));
    int width = static_cast<int>(screenmodel::text_columns(cut));
    return cut + std::string(static_cast<size_t>(std::max(0, columns - width)), ' ');
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx; the cursor must not stop
// before one of them.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// In C++ the remainder of a negative value is negative, hence the second step: for -1 and a count
// of 5 it is -1, then 4. `count` must be above 0.
int wrapped(int value, int count) { return ((value % count) + count) % count; }

// Why `byte` cannot be a hotkey, or "".
std::string hotkey_refusal(unsigned char byte)
{
    if (is_move_character(byte))
        return "moves the bar";
    // Enter and Ctrl+S are controls too, so this test comes before the one for controls to give
    // them their own reason.
    if (byte == ENTER || byte == CTRL_S || byte == ';' || byte >= 128)
        return "is never handed back";
    if (byte == 0x1b || byte == 0x03)
        return "cancels the menu";
    if (byte < 32 || byte == 127)
        return "is a control";
    return "";
}

std::string key_shown(unsigned char byte) { return screenmodel::quoted(std::string(1, static_cast<char>(byte))); }

}  // namespace

Editor::Editor(EditorSetup setup) : setup_(std::move(setup))
{
    // Without a slash find_last_of() gives npos, and npos + 1 is 0, so the whole path is the name.
    name_ = setup_.path.substr(setup_.path.find_last_of('/') + 1);
    if (setup_.text) {
        ConfigFile file;
        file.parse(*setup_.text);
        menutools::FirstScreen screen;
        menutools::paint_first_screen(setup_.path, file, screen);
        original_ = layout_of(screen.table, screen.colours, screen.selection.menu_count);
        saved_ = setup_.text;
    } else {
        // `saved_` stays unset for a new file, so modified() is true from the start and q asks
        // even before a first change.
        original_ = starting_layout();
        message_ = "new file";
    }
    layout_ = original_;
    show(layout_);
}

Editor::Shown Editor::shown_of(const Layout& layout) const
{
    Shown shown;
    // The changes are worked out from the file as first read, even after a save. A layout brought
    // back to `original_` therefore gives the first text again byte for byte.
    shown.text = setup_.text ? changed_file(*setup_.text, original_, layout) : new_file_text(layout);
    ConfigFile file;
    // The text is parsed again instead of painting from the layout, so the screen and the findings
    // come from the very bytes a save would write.
    file.parse(shown.text);
    menutools::FirstScreen screen;
    menutools::paint_first_screen(setup_.path, file, screen);
    shown.findings = menutools::analyse(file, screen);
    // The art goes in first, so that the menus are painted over it.
    shown.model.feed(terminal::translate(setup_.art, setup_.charset));
    shown.model.feed(terminal::translate(screen.bytes, setup_.charset));
    return shown;
}

void Editor::show(const Layout& layout) { shown_ = shown_of(layout); }

void Editor::show_edited()
{
    // A copy takes the unfinished text: `layout_` and `shown_` stay as they were, and Esc has
    // nothing to put back.
    Layout editing = layout_;
    editing.menus[menu_].items[item_].text = edited_;
    editing_ = shown_of(editing);
}

void Editor::change(const Layout& layout)
{
    // The snapshot must be taken before `layout_` is replaced. A new change also ends the line of
    // redos, which belonged to the state before it.
    undo_.push_back({layout_, menu_, item_});
    redo_.clear();
    layout_ = layout;
    // The new layout may have fewer menus or items, so the old selection is brought into range
    // before anything uses it.
    select(menu_, item_);
    show(layout_);
}

void Editor::select(int menu, int item)
{
    int menus = static_cast<int>(layout_.menus.size());
    // Menus wrap round while items stop at the ends: with three menus, -1 selects the last one,
    // and item 4 in a menu of three becomes index 2. With nothing to select both indexes are 0, so
    // callers still have to check for an empty layout.
    menu_ = menus ? wrapped(menu, menus) : 0;
    int items = menus ? static_cast<int>(layout_.menus[menu_].items.size()) : 0;
    item_ = items ? std::clamp(item, 0, items - 1) : 0;
}

std::string Editor::item_name() const { return config_writer::text_key(menu_ + 1, item_ + 1); }

Editor::Step Editor::handle(const Key& key)
{
    // The permission to save despite errors lasts for one key: it is read and cleared here, before
    // the key can set it again.
    bool armed = save_armed_;
    save_armed_ = false;
    message_.clear();
    switch (mode_) {
    case Mode::normal:
        return normal_key(key, armed);
    case Mode::text:
        text_key(key);
        // Enter and Esc leave text mode, and then there is no unfinished text to paint.
        if (mode_ == Mode::text)
            show_edited();
        return Step::go_on;
    case Mode::hotkey:
        hotkey_key(key);
        return Step::go_on;
    case Mode::help:
        // The key that closes the help does nothing else.
        mode_ = Mode::normal;
        return Step::go_on;
    case Mode::confirm_quit:
        mode_ = Mode::normal;
        if (key.kind == Key::character && (key.byte == 'y' || key.byte == 'Y'))
            return Step::quit;
        message_ = "not quitting";
        return Step::go_on;
    case Mode::confirm_overwrite:
        mode_ = Mode::normal;
        if (key.kind == Key::character && (key.byte == 'y' || key.byte == 'Y'))
            write_file();
        else
            message_ = "not saved: " + name_ + " left as it is";
        return Step::go_on;
    }
    return Step::go_on;
}

Editor::Step Editor::normal_key(const Key& key, bool save_armed)
{
    bool have_menu = !layout_.menus.empty();
    int items = have_menu ? static_cast<int>(layout_.menus[menu_].items.size()) : 0;
    switch (key.kind) {
    case Key::up:
        if (items)
            item_ = wrapped(item_ - 1, items);
        return Step::go_on;
    case Key::down:
        if (items)
            item_ = wrapped(item_ + 1, items);
        return Step::go_on;
    case Key::left:
        select(menu_ - 1, item_);
        return Step::go_on;
    case Key::right:
        select(menu_ + 1, item_);
        return Step::go_on;
    case Key::shift_up: move(0, -1); return Step::go_on;
    case Key::shift_down: move(0, 1); return Step::go_on;
    case Key::shift_left: move(-1, 0); return Step::go_on;
    case Key::shift_right: move(1, 0); return Step::go_on;
    case Key::character: break;
    default: return Step::go_on;
    }
    switch (key.byte) {
    case TAB: select(menu_ + 1, item_); break;
    case ENTER:
        if (!items) {
            message_ = "no item to edit";
            break;
        }
        mode_ = Mode::text;
        // Editing works on a copy with the cursor after its last byte; the layout changes only if
        // Enter accepts it.
        edited_ = layout_.menus[menu_].items[item_].text;
        cursor_ = edited_.size();
        show_edited();
        break;
    case 'k':
        if (!items) {
            message_ = "no item to give a hotkey";
            break;
        }
        mode_ = Mode::hotkey;
        break;
    case '+': add_item(); break;
    case '-': remove_item(); break;
    case 'N': add_menu(); break;
    case 'X': remove_menu(); break;
    case 'f': step_colour(0, 1); break;
    case 'F': step_colour(0, -1); break;
    case 'b': step_colour(1, 1); break;
    case 'B': step_colour(1, -1); break;
    case 'g': step_colour(2, 1); break;
    case 'G': step_colour(2, -1); break;
    case 'h': step_colour(3, 1); break;
    case 'H': step_colour(3, -1); break;
    case 'u': step_back(undo_, redo_, "nothing to undo"); break;
    case 'r': step_back(redo_, undo_, "nothing to redo"); break;
    case CTRL_S: save(save_armed); break;
    case '?': mode_ = Mode::help; break;
    case 'q':
        // Compares texts, not the undo history: changes undone back to the saved text let q leave
        // at once.
        if (!modified())
            return Step::quit;
        mode_ = Mode::confirm_quit;
        break;
    default: break;
    }
    return Step::go_on;
}

void Editor::text_key(const Key& key)
{
    switch (key.kind) {
    case Key::escape:
        mode_ = Mode::normal;
        message_ = "text not changed";
        return;
    case Key::left:
        // Steps back over the continuation bytes to the first byte of the character before the
        // cursor.
        while (cursor_ > 0 && continuation(edited_[--cursor_])) {
        }
        return;
    case Key::right:
        if (cursor_ < edited_.size())
            while (++cursor_ < edited_.size() && continuation(edited_[cursor_])) {
            }
        return;
    case Key::home: cursor_ = 0; return;
    case Key::end: cursor_ = edited_.size(); return;
    case Key::character: break;
    default: return;
    }
    unsigned char byte = key.byte;
    if (byte == ENTER) {
        mode_ = Mode::normal;
        // Text accepted without a difference makes no undo step and keeps the redos.
        if (edited_ != layout_.menus[menu_].items[item_].text) {
            Layout changed = layout_;
            changed.menus[menu_].items[item_].text = edited_;
            change(changed);
        }
        return;
    }
    // Tested before the controls are dropped below, as Ctrl+H is one of them.
    if (byte == BACKSPACE || byte == CTRL_H) {
        size_t end = cursor_;
        // The cursor goes back to the start of the character and everything up to its old place is
        // erased. With the cursor at 2 after a two-byte é it passes 1, stops at 0, and two bytes
        // go; at 0 nothing does.
        while (cursor_ > 0 && continuation(edited_[--cursor_])) {
        }
        edited_.erase(cursor_, end - cursor_);
        return;
    }
    if (byte < 32)
        return;
    // The limit counts bytes, not characters: a character of three bytes arrives as three keys and
    // uses up three.
    if (edited_.size() >= static_cast<size_t>(ITEM_TEXT_MOST))
        return;  // the status line shows the limit reached
    edited_.insert(cursor_++, 1, static_cast<char>(byte));
}

void Editor::hotkey_key(const Key& key)
{
    // One key is one try: a refusal also returns to normal mode, and k has to be pressed again.
    mode_ = Mode::normal;
    if (key.kind == Key::escape) {
        message_ = "hotkey not changed";
        return;
    }
    if (key.kind != Key::character) {
        message_ = "refused: that key moves the bar";
        return;
    }
    char hotkey = static_cast<char>(key.byte);
    if (key.byte == BACKSPACE || key.byte == CTRL_H) {
        // 0 stands for no hotkey. It skips the search for duplicates, since many items may have
        // none.
        hotkey = 0;
    } else if (std::string why = hotkey_refusal(key.byte); !why.empty()) {
        message_ = "refused: " + key_shown(key.byte) + " " + why;
        return;
    } else {
        // A hotkey must be unique across all menus, not just in this one; the selected item itself
        // is passed over. The comparison is exact, so a and A are two hotkeys.
        for (size_t m = 0; m < layout_.menus.size(); ++m)
            for (size_t j = 0; j < layout_.menus[m].items.size(); ++j)
                if ((m != static_cast<size_t>(menu_) || j != static_cast<size_t>(item_)) &&
                    layout_.menus[m].items[j].hotkey == hotkey) {
                    message_ = "refused: " + key_shown(key.byte) + " is the hotkey of " +
                               config_writer::text_key(static_cast<int>(m) + 1, static_cast<int>(j) + 1);
                    return;
                }
    }
    if (layout_.menus[menu_].items[item_].hotkey == hotkey)
        return;
    Layout changed = layout_;
    changed.menus[menu_].items[item_].hotkey = hotkey;
    change(changed);
}

void Editor::move(int columns, int rows)
{
    if (layout_.menus.empty())
        return;
    Layout moved = layout_;
    LayoutMenu& menu = moved.menus[menu_];
    menu.column += columns;
    menu.row += rows;
    // Only a step from on the screen to off it is refused. A menu that was loaded outside the
    // screen can still be moved, and so be brought back.
    if (!on_screen(menu) && on_screen(layout_.menus[menu_])) {
        message_ = "refused: menu " + std::to_string(menu_ + 1) + " would leave the " + std::to_string(SCREEN_COLUMNS) +
                   " × " + std::to_string(SCREEN_ROWS) + " screen";
        return;
    }
    change(moved);
}

char Editor::free_hotkey(const Layout& layout) const
{
    // Tries the characters in this order, passing over those that are taken or move the bar. With
    // a and b in use it gives c, unless c moves the bar; with none left it gives 0, no hotkey.
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz01357923")) {
        bool used = false;
        for (const LayoutMenu& menu : layout.menus)
            for (const LayoutItem& item : menu.items)
                used = used || item.hotkey == c;
        if (!used && !is_move_character(static_cast<unsigned char>(c)))
            return c;
    }
    return 0;
}

void Editor::add_item()
{
    if (layout_.menus.empty()) {
        message_ = "no menu: N adds one";
        return;
    }
    if (layout_.menus[menu_].items.size() >= static_cast<size_t>(MAX_ITEMS)) {
        message_ = "refused: a menu holds at most " + std::to_string(MAX_ITEMS) + " items";
        return;
    }
    Layout changed = layout_;
    auto& items = changed.menus[menu_].items;
    // The new item goes after the selected one: with index 1 selected it gets index 2. An empty
    // menu takes it at 0.
    size_t after = items.empty() ? 0 : static_cast<size_t>(item_) + 1;
    items.insert(items.begin() + static_cast<long>(after), LayoutItem{" New item ", free_hotkey(layout_)});
    change(changed);
    // Set after change(), whose snapshot holds the old selection: an undo goes back to the item
    // selected before.
    item_ = static_cast<int>(after);
}

void Editor::remove_item()
{
    if (layout_.menus.empty() || layout_.menus[menu_].items.empty())
        return;
    if (layout_.menus[menu_].items.size() == 1) {
        message_ = "refused: a menu keeps one item (X removes it)";
        return;
    }
    Layout changed = layout_;
    auto& items = changed.menus[menu_].items;
    items.erase(items.begin() + item_);
    // The next item moves up into the selected index. When the last one goes, change() clamps the
    // selection: index 2 of three items becomes 1.
    change(changed);
}

void Editor::add_menu()
{
    if (layout_.menus.size() >= static_cast<size_t>(MAX_MENUS)) {
        message_ = "refused: " + std::to_string(MAX_MENUS) + " menus at most";
        return;
    }
    Layout changed = layout_;
    LayoutMenu menu{3, 2, {{" New item ", free_hotkey(layout_)}}};
    if (!layout_.menus.empty()) {
        const LayoutMenu& selected = layout_.menus[menu_];
        menu.row = selected.row;
        // Leaves two columns free beside the selected menu: one of width 10 at column 5 ends at
        // 14, and the new one starts at 17.
        menu.column = selected.column + menu_width(selected) + 2;
        int width = menu_width(menu);
        // A menu that would pass the right edge is moved left until it ends there: a width of 10
        // on 80 columns gives column 71. A menu wider than the screen starts at 1.
        if (menu.column + width - 1 > SCREEN_COLUMNS)
            menu.column = std::max(1, SCREEN_COLUMNS - width + 1);
    }
    int at_index = layout_.menus.empty() ? 0 : menu_ + 1;
    changed.menus.insert(changed.menus.begin() + at_index, menu);
    change(changed);
    // change() has kept the old index selected, so the new menu is selected separately, and an
    // undo returns to the old one.
    select(at_index, 0);
}

void Editor::remove_menu()
{
    if (layout_.menus.size() <= 1) {
        message_ = "refused: the last menu stays";
        return;
    }
    Layout changed = layout_;
    changed.menus.erase(changed.menus.begin() + menu_);
    // The index is kept because select() inside change() wraps. With the last of three menus
    // removed, index 2 would become 0; the minimum below selects 1, the neighbour on the left.
    int menu = menu_;
    change(changed);
    select(std::min(menu, static_cast<int>(layout_.menus.size()) - 1), 0);
}

void Editor::step_colour(int which, int step)
{
    int count = which % 2 == 0 ? 16 : 8;  // text colours 0-15, backgrounds 0-7
    Layout changed = layout_;
    // The inner call brings a loaded value outside the range into it before the step. Going back
    // from background 0 gives -1 and so 7; text colour 15 goes on to 0.
    changed.colours[which] = wrapped(wrapped(layout_.colours[which], count) + step, count);
    change(changed);
}

// Takes the newest state of `from` back, keeping the present one on `to`:
// an undo, or with the stacks the other way round a redo.
void Editor::step_back(std::vector<Snapshot>& from, std::vector<Snapshot>& to, const char* empty)
{
    if (from.empty()) {
        message_ = empty;
        return;
    }
    // Done without change(), which would clear the redos. The present state is kept on the other
    // stack first, so that the opposite key can return to it.
    to.push_back({layout_, menu_, item_});
    Snapshot back = std::move(from.back());
    from.pop_back();
    layout_ = std::move(back.layout);
    // The layout has to be in place already, as select() measures the indexes against `layout_`.
    select(back.menu, back.item);
    show(layout_);
}

void Editor::save(bool forced)
{
    auto error = std::find_if(shown_.findings.begin(), shown_.findings.end(),
                              [](const menutools::Diagnostic& d) { return d.severity == menutools::Severity::error; });
    // Findings below an error do not hold up a save. The first error refuses it and arms the next
    // key, so a Ctrl+S straight after comes in as `forced`.
    if (error != shown_.findings.end() && !forced) {
        message_ = "not saved: " + menutools::format_diagnostic(name_, *error) + " (Ctrl+S again saves anyway)";
        save_armed_ = true;
        return;
    }
    std::optional<std::string> on_disk;
    std::string failure;
    bool readable = read_whole(setup_.path, on_disk, failure);
    // A file that cannot be read is treated like one that differs, and the user decides. For a new
    // file `saved_` is unset, so one that has appeared at the path meanwhile leads to the question
    // too.
    if (!readable || on_disk != saved_) {
        mode_ = Mode::confirm_overwrite;
        return;
    }
    write_file();
}

void Editor::write_file()
{
    std::string error;
    if (!write_atomically(setup_.path, shown_.text, error)) {
        message_ = "not saved: " + setup_.path + ": " + error;
        // `saved_` keeps its old value, so the changes still count as unsaved; the flag makes a
        // later quit return a failure until a save succeeds.
        save_failed_ = true;
        return;
    }
    saved_ = shown_.text;
    save_failed_ = false;
    message_ = "saved " + name_;
}

std::string Editor::status() const
{
    switch (mode_) {
    case Mode::text: {
        std::string limit = edited_.size() >= static_cast<size_t>(ITEM_TEXT_MOST) ? " (the limit)" : "";
        return "editing " + item_name() + ": " + std::to_string(edited_.size()) + "/" +
               std::to_string(ITEM_TEXT_MOST) + " bytes" + limit + "; Enter keeps, Esc cancels";
    }
    case Mode::hotkey:
        return "the hotkey of " + item_name() + ": press it (Backspace: none; Esc cancels)";
    case Mode::confirm_quit:
        return "unsaved changes: quit without saving them? (y/n)";
    case Mode::confirm_overwrite:
        return name_ + " changed on disk since it was read: overwrite it? (y/n)";
    case Mode::normal:
    case Mode::help:
        break;
    }
    std::string line = name_ + (modified() ? "*" : "");
    if (!layout_.menus.empty()) {
        const LayoutMenu& menu = layout_.menus[menu_];
        line += "  menu " + std::to_string(menu_ + 1);
        if (!menu.items.empty())
            line += " item " + std::to_string(item_ + 1);
        // The position given is that of the selected item, whose row is the menu's row plus its
        // index.
        line += " at " + std::to_string(menu.column) + "," + std::to_string(menu.row + item_);
    }
    line += "  ";
    // A message about the last key hides the findings until the next key clears it.
    if (!message_.empty()) {
        line += message_;
    } else if (shown_.findings.empty()) {
        line += "no findings; ? for the keys";
    } else {
        line += menutools::format_diagnostic(name_, shown_.findings.front());
        if (shown_.findings.size() > 1)
            line += " (+" + std::to_string(shown_.findings.size() - 1) + " more)";
    }
    return line;
}

std::string Editor::help_screen() const
{
    std::string bytes = terminal::CLEAR_SCREEN;
    bytes += at(1, 1) + "lightbar edit: the keys";
    int row = 3;
    for (const KeyHelp& key : key_list())
        bytes += at(1, row++) + "  " + fitted(key.keys, 20) + key.does;
    // After the loop `row` is the one below the list, so one blank row stays before this line.
    bytes += at(1, row + 1) + "Any key goes back to the menus.";
    return bytes;
}

std::string Editor::frame(int rows) const
{
    if (mode_ == Mode::help)
        return help_screen();
    std::string bytes = terminal::CLEAR_SCREEN;
    int column = 1, row = 1;
    if (!layout_.menus.empty()) {
        const LayoutMenu& menu = layout_.menus[menu_];
        column = menu.column;
        row = menu.row + item_;
    }
    if (mode_ == Mode::text) {
        // The text being edited, painted by the plug-in as it would be saved.
        bytes += screenmodel::repaint(editing_.model);
        // The cursor is kept in bytes but drawn in columns, so the width of the text before it is
        // measured: after a two-byte é it moves by one column.
        column += static_cast<int>(screenmodel::text_columns(edited_.substr(0, cursor_)));
    } else {
        bytes += screenmodel::repaint(shown_.model);
    }
    // A terminal with more than 25 rows shows the status below the picture, in row 26. Otherwise
    // it covers row 25, or row 1 when the selected item is itself in row 25.
    int status_row = rows > SCREEN_ROWS ? SCREEN_ROWS + 1 : row == SCREEN_ROWS ? 1 : SCREEN_ROWS;
    // The status can hold the file's name and parts of messages, so it is made fit for the
    // terminal before its width is measured and cut.
    bytes += at(1, status_row) + STATUS_RENDITION + fitted(screenmodel::terminal_safe(status()), SCREEN_COLUMNS) +
             PLAIN_RENDITION;
    // Placed last, so that the cursor rests on the selection and not after the status line. A menu
    // partly off the screen would give a place outside it, hence the limits.
    bytes += at(std::clamp(column, 1, SCREEN_COLUMNS), std::clamp(row, 1, SCREEN_ROWS));
    return bytes;
}

}  // namespace lightbar::edit
