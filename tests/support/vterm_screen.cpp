/*
 * Feeds terminal output to libvterm and reads back the resulting screen with 1-based positions and
 * PC colour numbers. While bytes are parsed, a callback records mode changes in the object. Cells
 * and the current pen go through one conversion, and the text readers are built on single cells.
 * The mode probe works differently: it makes the emulator act and reports what happens,
 * overwriting the screen as it goes.
 */
#include "vterm_screen.h"

#include <vterm.h>

#include "platform/host_services.h"
#include "terminal/charset.h"

namespace lightbar::testing {

struct VtermCallbacks {
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        auto* self = static_cast<VtermScreen*>(user);
        if (prop == VTERM_PROP_ALTSCREEN)
            self->alternate_screen_ = value->boolean;
        else if (prop == VTERM_PROP_CURSORVISIBLE)
            self->cursor_visible_ = value->boolean;
        else if (prop == VTERM_PROP_MOUSE)
            self->mouse_ = value->number;
        // libvterm keeps the new property value only when the callback returns nonzero.
        return 1;
    }
};

namespace {

// ECMA-48 colour digits and PC colour numbers exchange bits 0 and 2.
int pc_from_digit(int digit) { return (digit & 2) | ((digit & 1) << 2) | ((digit & 4) >> 2); }

// libvterm stores the pointer to this table, not a copy, so it has to outlive every screen.
// Callbacks left null are not called.
const VTermScreenCallbacks screen_callbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = VtermCallbacks::settermprop;
    return callbacks;
}();

// Indexed colour 3 becomes 6, and 14 when bold; indexed background 4 becomes 1. Default and RGB
// colours keep the fallbacks, 7 on 0.
SeenCell seen(const VTermScreenCell& cell)
{
    SeenCell out;
    out.text.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        terminal::append_utf8(out.text, cell.chars[i]);
    // A cell never written reads as a space, which keeps later characters in their columns.
    if (out.text.empty())
        out.text = " ";
    out.default_foreground = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
    out.default_background = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    int foreground = 7;
    if (!out.default_foreground && VTERM_COLOR_IS_INDEXED(&cell.fg))
        foreground = cell.fg.indexed.idx < 8 ? pc_from_digit(cell.fg.indexed.idx)
                                             : 8 + pc_from_digit(cell.fg.indexed.idx - 8);
    // Bold brightens only colours 0 to 7, so the number never passes 15.
    if (cell.attrs.bold && foreground < 8)
        foreground += 8;
    out.foreground = foreground;
    out.background = 0;
    if (!out.default_background && VTERM_COLOR_IS_INDEXED(&cell.bg))
        out.background = pc_from_digit(cell.bg.indexed.idx & 7);
    return out;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns)
{
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // The callbacks are set before the reset so that the initial modes reach them too. libvterm
    // keeps `this`, so the object must stay at its address.
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    vterm_screen_reset(screen_, 1);
}

// This also frees the screen and state obtained from the terminal.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes)
{
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

SeenCell VtermScreen::cell(int column, int row) const
{
    VTermScreenCell cell{};
    VTermPos pos{row - 1, column - 1};
    // The range test comes first, so libvterm is not asked for a position off the screen; such a
    // cell reads as a default SeenCell.
    if (row < 1 || row > rows_ || column < 1 || column > columns_ || !vterm_screen_get_cell(screen_, pos, &cell))
        return SeenCell{};
    return seen(cell);
}

std::string VtermScreen::text(int column, int row, int count) const
{
    std::string out;
    for (int c = column; c < column + count; ++c)
        out += cell(c, row).text;
    return out;
}

std::string VtermScreen::row_text(int row) const { return text(1, row, columns_); }

std::string VtermScreen::all_text() const
{
    std::string out;
    for (int row = 1; row <= rows_; ++row)
        out += row_text(row) + "\n";
    return out;
}

int VtermScreen::cursor_row() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.row + 1;
}

int VtermScreen::cursor_column() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.col + 1;
}

SeenCell VtermScreen::pen() const
{
    // The cell has no characters, so the pen's text is a space.
    VTermScreenCell cell{};
    VTermValue value;
    vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &value);
    cell.attrs.bold = value.boolean;
    vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
    cell.fg = value.color;
    vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
    cell.bg = value.color;
    return seen(cell);
}

std::string VtermScreen::modes_by_behaviour()
{
    // Reading removes the bytes from libvterm's output, so each answer holds only what the latest
    // probe caused.
    auto answer = [this] {
        char buffer[64];
        size_t length = vterm_output_read(vt_, buffer, sizeof buffer);
        return visible(std::string_view(buffer, length));
    };
    answer();  // whatever the terminal had to say before
    std::string out;
    vterm_keyboard_key(vt_, VTERM_KEY_DOWN, VTERM_MOD_NONE);
    out += "Down sends " + answer() + "\n";
    vterm_keyboard_key(vt_, VTERM_KEY_KP_1, VTERM_MOD_NONE);
    out += "keypad 1 sends " + answer() + "\n";
    vterm_keyboard_start_paste(vt_);
    vterm_keyboard_end_paste(vt_);
    out += "a paste sends " + answer() + "\n";
    out += "mouse reporting " + std::to_string(mouse_) + "\n";
    auto click = [this] {
        // Each move goes to a new position because libvterm ignores one that changes nothing. The
        // second happens with the button down, which makes it the drag.
        vterm_mouse_move(vt_, 3, 8, VTERM_MOD_NONE);
        vterm_mouse_button(vt_, 1, true, VTERM_MOD_NONE);
        vterm_mouse_move(vt_, 4, 9, VTERM_MOD_NONE);
        vterm_mouse_button(vt_, 1, false, VTERM_MOD_NONE);
        vterm_mouse_move(vt_, 5, 10, VTERM_MOD_NONE);
    };
    // libvterm reports a click in every mode, in the encoding in force; a
    // move and a drag only in the modes that ask for them.
    click();
    out += "a move, a drag and a click send " + answer() + "\n";
    vterm_state_focus_in(state_);
    vterm_state_focus_out(state_);
    out += "focus in and out sends " + answer() + "\n";

    // In origin mode this goes to the top of the scrolling region, so a row other than 1 reveals
    // both.
    feed("\x1b[1;1H");
    out += "ESC[1;1H goes to row " + std::to_string(cursor_row()) + "\n";
    // Replacing gives "ZY " and inserting gives "ZXY".
    feed("\x1b[H\x1b[2J\x1b[1;1HXY\x1b[1;1HZ");
    out += "writing Z before XY gives " + text(1, 1, 3) + "\n";
    // M moves up to row 1 only if the scrolling region covers rows 1 to 25. This probe needs a
    // screen of 25 rows.
    feed("\x1b[H\x1b[2J\x1b[2;1HM\x1b[25;1H\n");
    out += "a line feed on row 25 moves row 2 to row " + std::string(text(1, 1, 1) == "M" ? "1" : "2") + "\n";
    // A fills column 80; with autowrap B goes to column 1 of row 6, otherwise it overwrites A.
    // This needs 80 columns.
    feed("\x1b[H\x1b[2J\x1b[5;80HAB");
    out += "AB at the right margin puts B at " + std::string(text(1, 6, 1) == "B" ? "the next row" : "the margin") + "\n";
    return out;
}

}  // namespace lightbar::testing
