// A real terminal emulator (libvterm) at 80 x 25, for tests that assert
// what a person would see: characters, their PC colours, the cursor, and
// whether the alternate screen is showing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace lightbar::testing {

struct SeenCell {
    std::string text;        // UTF-8 of the cell's character, " " when empty
    int foreground = 7;      // PC colour number 0-15 (intensity included)
    int background = 0;      // PC colour number 0-7
    bool default_foreground = true;
    bool default_background = true;
};

class VtermScreen {
public:
    explicit VtermScreen(int rows = 25, int columns = 80);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);

    // 1-based column and row.
    SeenCell cell(int column, int row) const;
    std::string text(int column, int row, int count) const;
    std::string row_text(int row) const;
    // The whole screen, rows joined by '\n', trailing blanks kept.
    std::string all_text() const;

    bool alternate_screen() const { return alternate_screen_; }
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_row() const;
    int cursor_column() const;

    // The pen a character written now would get.
    SeenCell pen() const;

    // What the terminal's modes make of keys and text, found by trying them
    // (cursor keys, keypad, paste, mouse reporting, what a mouse move, drag
    // and click send and in which encoding, focus reports, then
    // insert mode, origin mode, the scroll region and auto-wrap, by writing
    // over the screen):
    // one line per mode.  Two terminals in the same modes give the same
    // text.  It changes what the screen shows, so it comes last.
    std::string modes_by_behaviour();

    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    friend struct VtermCallbacks;

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int rows_;
    int columns_;
    bool alternate_screen_ = false;
    bool cursor_visible_ = true;
    int mouse_ = 0;
};

}  // namespace lightbar::testing
