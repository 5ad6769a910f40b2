// ANSI art shown behind a menu: a file of code page 437 text and colour and
// cursor sequences, drawn on a cleared screen before the menu paints over it.
//
// A file from outside is checked before a byte of it is sent: it must only
// draw (colours, cursor moves, erases), never retitle or reconfigure the
// terminal, and it must fit the 80 x 25 screen the menu is drawn on.
//
// What the checks count as the art's height: the cursor starts at row 1,
// column 1 and moves as on an 80-column terminal with no bottom edge -- a line
// feed moves it down, cursor sequences set or move its row, and a character
// written in column 80 leaves the next one to start a new line (the wrap
// waits, as terminals make it wait, so a full last row does not scroll).  The
// art's height is the lowest row the cursor reaches; past row 25 a terminal
// would scroll the art's top away, or pile the rest on its last row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "screenmodel/screen_size.h"

namespace lightbar::screenmodel {

constexpr size_t ART_MAX_BYTES = 64 * 1024;

// The trailer that describes an art file: 128 bytes at its very end,
// starting "SAUCE00"; when it counts comment lines, a block of "COMNT" and
// that many 64-byte lines stands right before it.
constexpr size_t SAUCE_RECORD_BYTES = 128;
constexpr size_t SAUCE_COMMENT_LINE_BYTES = 64;

struct ArtCheck {
    std::string_view art;  // the bytes to send, a part of the file's; empty on an error
    size_t offset = 0;     // where the file goes wrong, when `error` is set
    std::string error;     // "offset 123: ...", one terminal-safe line; empty when the art is good
    // "offset 12: ..." or "offsets 12, 40: ...", one terminal-safe line, when
    // good art holds bytes 0x80-0x9F on their own: code page 437 letters,
    // but controls to terminals that take 8-bit controls.
    std::string warning;

    bool ok() const { return error.empty(); }
};

// The art in the bytes of an art file: everything before the first Ctrl+Z
// (0x1A, the end of the text) and before the SAUCE record and its comments,
// checked.  Allowed are bytes 32-126 and 128-255 (code page 437 characters)
// less 0xC2 followed by 0x80-0x9F (a C1 control in UTF-8),
// ESC, CR, LF, TAB and BS, and the sequences
//   ESC [ ... m            select rendition (digits and ';' only)
//   ESC [ r ; c H, f       cursor position
//   ESC [ n A B C D E F G  cursor movement
//   ESC [ 0-2 J, K         erase in display, in line
//   ESC [ s, u, ESC 7, 8   save and restore the cursor
// The art is at most ART_MAX_BYTES long and SCREEN_ROWS high.  The result
// refers into `file`.
ArtCheck check_ansi_art(std::string_view file);

struct TextCheck {
    size_t offset = 0;
    std::string error;    // "offset 3: ...", as for art; empty when the text is good
    std::string warning;  // bytes 0x80-0x9F on their own, as for art

    bool ok() const { return error.empty(); }
};

// A text drawn on its own (a menu item's) held to the sequences art may
// hold: no commands, strings, reports or modes a terminal would act on, and
// no C1 control in UTF-8.  Its C0 controls, its length and where it leaves
// the cursor are not judged here.
TextCheck check_menu_text(std::string_view text);

}  // namespace lightbar::screenmodel
