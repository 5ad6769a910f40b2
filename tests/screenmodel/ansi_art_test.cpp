// The check of an art file shown behind a menu: what is sent, what is
// refused and the one line that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "screenmodel/ansi_art.h"
#include "screenmodel/screen_model.h"
#include "terminal/charset.h"

namespace lightbar::screenmodel {
namespace {

using namespace std::string_literals;

// A SAUCE record of 128 bytes counting `comments` comment lines.
std::string sauce_record(unsigned char comments = 0)
{
    // The fields are appended in order and must add up to 128 bytes: 7 + 35 + 20 + 20 + 8 + 4 + 2
    // + 4 + 4 + 1 + 1 + 22. A field of another length shifts all that follow it, the comment count
    // included.
    std::string record = "SAUCE00";
    // The field is filled with blanks first and then overwritten by a text of the same length (4
    // characters for 4), so it keeps its 35 bytes.
    record += std::string(35, ' ').replace(0, 4, "Test");  // title
    record += std::string(20, ' ').replace(0, 8, "lightbar");  // author
    record += std::string(20, ' ');                        // group
    record += "20261222";
    // The s suffix keeps the four NULs: a plain literal would end at the first of them and append
    // nothing. The size stays 0 whatever art stands before the record, and the accepted cases use
    // it so, which means the size field is not held against the art.
    record += "\0\0\0\0"s;       // file size
    record += "\x01\x01"s;       // character, ANSi
    // Two 16-bit numbers, low byte first: 0x50 is 80 and 0x19 is 25.
    record += "\x50\0\x19\0"s;   // 80 columns, 25 rows
    record += "\0\0\0\0"s;
    // This count, at offset 104 of the record, is what the check compares with the comment block
    // before the record. The cases set it apart from the real number of lines to get a refusal.
    record += static_cast<char>(comments);
    record += '\0';              // flags
    record += std::string(22, '\0');
    return record;
}

// A comment block is 5 + 64 × lines bytes, so one line gives 69 and two give 133. It has to stand
// directly before the record, and its line count has to match the one given to sauce_record().
std::string comment_block(int lines)
{
    std::string block = "COMNT";
    for (int i = 0; i < lines; ++i)
        block += std::string(64, ' ').replace(0, 7, "comment");
    return block;
}

// n line feeds after a character each: the cursor ends on row n + 1.
std::string rows(int n)
{
    // Each row takes 3 bytes, which the expected offsets rest on: rows(25) is 75 bytes long, and
    // its last line feed, at offset 74, is the one that reaches row 26. rows(24) leaves the cursor
    // on row 25, the last one allowed.
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "x\r\n";
    return text;
}

// `bytes` bytes of colour sequences, which move no cursor (a multiple of 4).
std::string renditions(size_t bytes)
{
    // Each sequence is 4 bytes, so ART_MAX_BYTES (65536) gives 16384 of them. A size that is no
    // multiple of 4 would be rounded down, and the size cases would then miss the limit they mean
    // to touch.
    std::string text;
    for (size_t i = 0; i < bytes / 4; ++i)
        text += "\x1b[0m";
    return text;
}

// One file that must pass. Where a trailer follows the art, `art` is shorter than `file`;
// otherwise the two are equal, since the bytes are sent unchanged.
struct Accepted {
    const char* name;
    std::string file;
    std::string art;          // what is sent
    // Left out by the cases that must give no warning; the empty default is still compared, so an
    // unexpected warning fails them.
    std::string warning = "";
};

// The tail of the warning when one byte is named; the cases put the offset and the byte before it.
// The wording differs from EIGHT_BIT_MANY only in number, and the menu text cases use both as
// well.
const std::string EIGHT_BIT_ONE =
    " is a control to terminals that take 8-bit controls, which would act on it instead of drawing it; "
    "--charset cp437 draws it as a glyph for every terminal";
const std::string EIGHT_BIT_MANY =
    " are controls to terminals that take 8-bit controls, which would act on them instead of drawing them; "
    "--charset cp437 draws them as glyphs for every terminal";

// Each case runs through check_ansi_art() and must come back without an error, with the exact
// bytes to send and the exact warning. A warning does not stop a file: the art with 8-bit controls
// is still returned whole.
TEST(AnsiArt, AcceptedFilesAndTheBytesSent)
{
    // Its bytes from 128 up are all 0xA0 or higher, outside the 8-bit control range, so the case
    // expects no warning.
    const std::string box = "\x1b[0;1;34;40m\xc9\xcd\xbb\r\n\xba \xba\r\n\xc8\xcd\xbc\x1b[0m";
    // Literals are split after some hex escapes because an escape takes in every hex digit that
    // follows: "\x9d" "0" is two characters, while "\x9d0" would be one number too large for a
    // char. Offsets count from 0: in the 8-bit window title, 0x9D is at 0, seven characters
    // follow, and 0x9C is at 8. The row cases rely on the wrap waiting for the next character: 80
    // dashes leave the cursor on row 1, CR LF moves it to row 2, and rows(23) to row 25.
    const Accepted cases[] = {
        {"empty", "", ""},
        {"plain text", "Hello\r\n", "Hello\r\n"},
        {"code page 437 box in colour", box, box},
        {"every byte from 128 to 255", std::string("\x80\xb0\xdb\xff"), std::string("\x80\xb0\xdb\xff"),
         "offset 0: byte 0x80" + EIGHT_BIT_ONE},
        // Bytes 0x80-0x9F: code page 437 letters, and 8-bit controls to
        // terminals that take them (OSC, CSI, DCS, ST).
        {"8-bit window title", "\x9d" "0;pwned\x9c", "\x9d" "0;pwned\x9c", "offsets 0, 8: bytes 0x9D, 0x9C" + EIGHT_BIT_MANY},
        {"8-bit report request", "\x9b" "6n", "\x9b" "6n", "offset 0: byte 0x9B" + EIGHT_BIT_ONE},
        {"8-bit device control string", "\x90$qm\x9c", "\x90$qm\x9c", "offsets 0, 4: bytes 0x90, 0x9C" + EIGHT_BIT_MANY},
        {"8-bit clipboard write", "\x9d" "52;c;cHduZWQ=\x9c", "\x9d" "52;c;cHduZWQ=\x9c",
         "offsets 0, 14: bytes 0x9D, 0x9C" + EIGHT_BIT_MANY},
        {"code page 437 letters after a box corner", "\xc9\x90\x9a", "\xc9\x90\x9a",
         "offsets 1, 2: bytes 0x90, 0x9A" + EIGHT_BIT_MANY},
        {"ten of them: eight are named", std::string(10, '\x8e'), std::string(10, '\x8e'),
         "offsets 0, 1, 2, 3, 4, 5, 6, 7 (and 2 more): bytes 0x8E, 0x8E, 0x8E, 0x8E, 0x8E, 0x8E, 0x8E, 0x8E "
         "(and 2 more)" + EIGHT_BIT_MANY},
        {"UTF-8 art: its continuation bytes are characters", "\xe2\x94\x80\xe2\x80\x94", "\xe2\x94\x80\xe2\x80\x94"},
        {"tab and backspace", "a\tb\bc", "a\tb\bc"},
        {"cursor position, both finals", "\x1b[2;3H*\x1b[25;80f*\x1b[H", "\x1b[2;3H*\x1b[25;80f*\x1b[H"},
        {"cursor movement A to G", "\x1b[2B\x1b[A\x1b[5C\x1b[2D\x1b[E\x1b[F\x1b[40G",
         "\x1b[2B\x1b[A\x1b[5C\x1b[2D\x1b[E\x1b[F\x1b[40G"},
        {"erases 0 to 2", "\x1b[J\x1b[0J\x1b[1J\x1b[2J\x1b[K\x1b[1K\x1b[2K",
         "\x1b[J\x1b[0J\x1b[1J\x1b[2J\x1b[K\x1b[1K\x1b[2K"},
        {"save and restore, both forms", "\x1b[s\x1b[u\x1b" "7\x1b" "8", "\x1b[s\x1b[u\x1b" "7\x1b" "8"},
        {"256-colour rendition", "\x1b[38;5;208;48;5;17mX", "\x1b[38;5;208;48;5;17mX"},
        {"Ctrl+Z ends the art", "art\x1a" "after the end \x07\x1b]0;x\x07", "art"},
        {"Ctrl+Z and SAUCE record", "art\x1a" + sauce_record(), "art"},
        {"SAUCE record without Ctrl+Z", "art" + sauce_record(), "art"},
        {"SAUCE record with a comment block", "art\x1a" + comment_block(2) + sauce_record(2), "art"},
        {"a comment block alone is the whole file before the record", comment_block(1) + sauce_record(1), ""},
        {"SAUCE00 not at the end is text", "SAUCE00 is art", "SAUCE00 is art"},
        // The height: 25 rows, the cursor left on row 25.
        {"25 rows", rows(24) + "last", rows(24) + "last"},
        {"row 25 written to its last column does not scroll", "\x1b[25;1H" + std::string(80, '#'),
         "\x1b[25;1H" + std::string(80, '#')},
        {"an 80-column line and its CR LF stay one row", std::string(80, '-') + "\r\n" + rows(23) + "x",
         std::string(80, '-') + "\r\n" + rows(23) + "x"},
        {"moving up never goes above row 1", "\x1b[99A\x1b[99F" + rows(24), "\x1b[99A\x1b[99F" + rows(24)},
        {"restore goes back up", "\x1b[s" + rows(24) + "\x1b[u\n", "\x1b[s" + rows(24) + "\x1b[u\n"},
        {"64 KiB exactly", renditions(ART_MAX_BYTES - 4) + "done", renditions(ART_MAX_BYTES - 4) + "done"},
        {"64 KiB, then Ctrl+Z and the record", renditions(ART_MAX_BYTES) + "\x1a" + comment_block(1) + sauce_record(1),
         renditions(ART_MAX_BYTES)},
    };
    // All cases share the expectations below, so the trace is what tells which one failed.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        ArtCheck check = check_ansi_art(c.file);
        EXPECT_EQ(check.error, "");
        EXPECT_EQ(std::string(check.art), c.art);
        EXPECT_EQ(check.warning, c.warning);
    }
}

// One file that must be refused. It has no field for the art, as a refused file must give none,
// and `error` is the whole message with its offset.
struct Refused {
    const char* name;
    std::string file;
    std::string error;
};

// The messages are compared in full, so a change of wording in the check has to be made here too.
// Files with several faults pin which one is reported.
TEST(AnsiArt, RefusedFilesAndTheirMessages)
{
    // The tail shared by refusals of a sequence that is not allowed. Messages about control bytes,
    // unfinished sequences, the SAUCE record, the height and the size do not carry it.
    const std::string only = "art may hold only colours, cursor moves, erases and cursor save/restore";
    // An offset names the first byte of the offending sequence: in "cursor down" the first move is
    // 5 bytes long and reaches row 25, so the second, at offset 5, is blamed for row 26. The size
    // is the exception: a sequence starting at 65534 is reported at 65536, the first byte over the
    // limit. Comment faults point at the record: 3 bytes of art and a 69-byte block put it at 72.
    const Refused cases[] = {
        {"bell", "ab\x07", "offset 2: control byte 0x07 is not allowed in art (only ESC, CR, LF, TAB and BS are)"},
        {"NUL", "\0"s, "offset 0: control byte 0x00 is not allowed in art (only ESC, CR, LF, TAB and BS are)"},
        {"form feed", "x\f", "offset 1: control byte 0x0C is not allowed in art (only ESC, CR, LF, TAB and BS are)"},
        {"DEL", "x\x7f", "offset 1: control byte 0x7F is not allowed in art (only ESC, CR, LF, TAB and BS are)"},
        {"window title", "x\x1b]0;owned\x07",
         "offset 1: \"\\e]\" starts an operating system command (it could retitle the terminal): " + only},
        {"cursor hidden", "\x1b[?25l", "offset 0: \"\\e[?25l\" sets a terminal mode: " + only},
        {"insert mode", "\x1b[4h", "offset 0: \"\\e[4h\" sets a terminal mode: " + only},
        {"private rendition", "\x1b[>4;2m", "offset 0: \"\\e[>4;2m\" is not allowed: " + only},
        {"colon sub-parameters", "\x1b[38:2:1:2:3m", "offset 0: \"\\e[38:2:1:2:3m\" is not allowed: " + only},
        {"cursor report request", "\x1b[6n", "offset 0: \"\\e[6n\" is not allowed: " + only},
        {"scroll region", "\x1b[1;10r", "offset 0: \"\\e[1;10r\" is not allowed: " + only},
        {"erase of the scroll-back", "\x1b[3J", "offset 0: \"\\e[3J\" is not allowed: " + only},
        {"margins in place of save", "\x1b[1;40s", "offset 0: \"\\e[1;40s\" is not allowed: " + only},
        {"intermediate byte", "\x1b[2 q", "offset 0: \"\\e[2 q\" is not allowed: " + only},
        {"terminal reset", "\x1b" "c", "offset 0: \"\\ec\" is not allowed: " + only},
        {"character set switch", "\x1b(0", "offset 0: \"\\e(\" is not allowed: " + only},
        {"device control string", "x\x1bP$qm\x1b\\",
         "offset 1: \"\\eP\" starts a device control string (it could query or reprogram the terminal): " + only},
        {"application command", "\x1b_x\x1b\\", "offset 0: \"\\e_\" starts a string the terminal may act on (an "
                                             "application command, a private message): " + only},
        {"private message", "\x1b^x\x1b\\", "offset 0: \"\\e^\" starts a string the terminal may act on (an "
                                           "application command, a private message): " + only},
        // C1 controls in UTF-8: a terminal reading UTF-8 may act on them.
        {"UTF-8 window title", "ok\xc2\x9d" "0;pwned\xc2\x9c",
         "offset 2: bytes 0xC2 0x9D are U+009D, a C1 control to terminals reading UTF-8 (it could start a "
         "command or a report): " + only},
        {"UTF-8 report request", "\xc2\x9b" "6n", "offset 0: bytes 0xC2 0x9B are U+009B, a C1 control to terminals "
                                             "reading UTF-8 (it could start a command or a report): " + only},
        {"UTF-8 C1 after a code page 437 byte", "\x90\xc2\x80",
         "offset 1: bytes 0xC2 0x80 are U+0080, a C1 control to terminals reading UTF-8 (it could start a "
         "command or a report): " + only},
        {"ESC at the end", "ok\x1b", "offset 2: the art ends inside the escape sequence \"\\e\""},
        {"CSI cut off by the end", "\x1b[1;3", "offset 0: the art ends inside the escape sequence \"\\e[1;3\""},
        {"CSI cut off by Ctrl+Z", "\x1b[1\x1a" + sauce_record(),
         "offset 0: the art ends inside the escape sequence \"\\e[1\""},
        {"CSI broken off by a line feed", "\x1b[1\nm",
         "offset 0: the escape sequence \"\\e[1\" is broken off by byte 0x0A"},
        {"CSI broken off by a code page 437 byte", "\x1b[\xdbm",
         "offset 0: the escape sequence \"\\e[\" is broken off by byte 0xDB"},
        {"endless parameters", "\x1b[" + std::string(100, '1') + "m",
         "offset 0: the escape sequence \"\\e[11111111111111...\" is longer than 64 bytes"},
        {"comments counted but missing", "art\x1a" + sauce_record(3),
         "offset 4: the SAUCE record counts 3 comment lines, but no comment block (\"COMNT\") stands before it"},
        {"comment block of the wrong length", "art" + comment_block(1) + sauce_record(2),
         "offset 72: the SAUCE record counts 2 comment lines, but no comment block (\"COMNT\") stands before it"},
        // The height: row 26 is refused however the cursor gets there.
        {"a trailing CR LF under row 25", rows(25), "offset 74: the art reaches row 26: the screen has 25 rows"},
        {"cursor position below", "ok\x1b[30;1H", "offset 2: the art reaches row 30: the screen has 25 rows"},
        {"cursor down", "\x1b[24B\x1b[B", "offset 5: the art reaches row 26: the screen has 25 rows"},
        {"next line", "\x1b[25E", "offset 0: the art reaches row 26: the screen has 25 rows"},
        {"wrap past column 80 on row 25", "\x1b[25;80Hab", "offset 9: the art reaches row 26: the screen has 25 rows"},
        {"restore to a row then down", "\x1b[25H\x1b" "7\x1b[H\x1b" "8\n",
         "offset 12: the art reaches row 26: the screen has 25 rows"},
        // The size: the first byte past 64 KiB, wherever the art breaks it.
        {"one byte over 64 KiB", renditions(ART_MAX_BYTES) + "x",
         "offset 65536: the art is longer than 65536 bytes (64 KiB)"},
        {"a sequence across the 64 KiB mark", renditions(ART_MAX_BYTES - 4) + "xx\x1b[0m",
         "offset 65536: the art is longer than 65536 bytes (64 KiB)"},
        {"over 64 KiB before a SAUCE record", renditions(ART_MAX_BYTES + 4) + "\x1a" + sauce_record(),
         "offset 65536: the art is longer than 65536 bytes (64 KiB)"},
        {"a control byte just past 64 KiB", renditions(ART_MAX_BYTES) + "\x07",
         "offset 65536: the art is longer than 65536 bytes (64 KiB)"},
        {"the first fault counts", "\x07" + renditions(ART_MAX_BYTES),
         "offset 0: control byte 0x07 is not allowed in art (only ESC, CR, LF, TAB and BS are)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        ArtCheck check = check_ansi_art(c.file);
        EXPECT_EQ(check.error, c.error);
        EXPECT_FALSE(check.ok());
        // Nothing of a refused file may be left to send, not even the good part before the fault.
        EXPECT_EQ(std::string(check.art), "");
        // The offset is given twice, as a number and inside the message, and the two must agree.
        // rfind() with position 0 looks only at the start of the message, so a result of 0 means
        // that it begins with this prefix.
        EXPECT_EQ(check.error.rfind("offset " + std::to_string(check.offset) + ": ", 0), 0u);
    }
}

// The example file is checked three ways: it passes the check, its SAUCE record tells the truth
// about it, and once drawn it leaves room for the example menus.
TEST(AnsiArt, TheBundledBackgroundIsGoodArtOfTheScreen)
{
    // Binary mode, because a text mode may turn CR LF into LF or stop at Ctrl+Z, and the sizes and
    // offsets below would no longer hold.
    FILE* file = std::fopen(LIGHTBAR_SOURCE_DIR "/examples/background.ans", "rb");
    // An assertion and not an expectation: the test has to end here, before fread() is handed a
    // null pointer.
    ASSERT_NE(file, nullptr);
    std::string bytes;
    char buffer[4096];
    // The last read is usually shorter than the buffer, so only the n bytes just read are
    // appended. A count of 0 ends the loop.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    std::fclose(file);

    ArtCheck check = check_ansi_art(bytes);
    EXPECT_EQ(check.error, "");
    // The sizes are unsigned, so with a shorter file the subtractions below would wrap round to
    // huge numbers and substr() would throw. The 1 stands for the Ctrl+Z.
    ASSERT_GE(bytes.size(), SAUCE_RECORD_BYTES + 1);
    // The art, then Ctrl+Z, then the record: nothing of the record is sent.
    EXPECT_EQ(check.art.size(), bytes.size() - SAUCE_RECORD_BYTES - 1);
    std::string record = bytes.substr(bytes.size() - SAUCE_RECORD_BYTES);
    EXPECT_EQ(record.substr(0, 7), "SAUCE00");
    // The author starts at 42, after the 7-byte signature and the 35-byte title. The date starts
    // at 82, past two more fields of 20.
    EXPECT_EQ(record.substr(42, 20), std::string(20, ' ').replace(0, 8, "lightbar"));
    EXPECT_EQ(record.substr(82, 8), "20261222");
    size_t size = 0;  // the file size the record gives, little-endian
    // The loop starts at the highest byte, at offset 93, and shifts as it goes down to 90: bytes
    // 34 12 00 00 in hex give 0, 0, 0x12 and then 0x1234. The cast to unsigned char keeps a byte
    // from 0x80 up from becoming negative and setting all the higher bits.
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(record[90 + static_cast<size_t>(i)]);
    // The size in the record is that of the art alone, without the Ctrl+Z and the record itself.
    // Editing the art means updating these four bytes as well.
    EXPECT_EQ(size, check.art.size());
    EXPECT_EQ(record.substr(94, 6), "\x01\x01\x50\0\x19\0"s);  // character ANSi, 80 x 25

    // Drawn as a terminal shows it: the panel's corners, and blank cells
    // wherever examples/menu.cfg paints an item (menus at columns 3, 20 and
    // 42 from row 2; their widest items 11, 16 and 20 columns; 5, 4 and 2
    // items), so every item reads as on a bare screen.
    ScreenModel screen;
    // The file is in code page 437, so it is translated before the model reads it: byte 0xC9
    // becomes the ╔ looked for below.
    screen.feed(terminal::translate(check.art, terminal::Charset::cp437));
    // Arguments are column, row and width. The four corners show that the frame spans columns 1 to
    // 80 and rows 1 to 8.
    EXPECT_EQ(screen.text(1, 1, 1), "╔");
    EXPECT_EQ(screen.text(80, 1, 1), "╗");
    EXPECT_EQ(screen.text(1, 8, 1), "╚");
    EXPECT_EQ(screen.text(80, 8, 1), "╝");
    struct Menu {
        int column, width, items;
    };
    // These numbers are copied from examples/menu.cfg and have to change with it. They cover
    // columns 3-13 on rows 2-6, 20-35 on rows 2-5 and 42-61 on rows 2-3, all inside the frame.
    for (Menu menu : {Menu{3, 11, 5}, Menu{20, 16, 4}, Menu{42, 20, 2}}) {
        for (int row = 2; row < 2 + menu.items; ++row) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(menu.column));
            EXPECT_EQ(screen.text(menu.column, row, menu.width), std::string(static_cast<size_t>(menu.width), ' '));
        }
    }
}


// A menu text is held to art's sequences, but not to its controls, its size
// or the screen's height.
TEST(MenuText, TheSequencesArtMayHoldAndNoOthers)
{
    // The same tail as for art, but naming a menu text: the two checks word their refusals alike
    // apart from the subject.
    const std::string only = "a menu text may hold only colours, cursor moves, erases and cursor save/restore";
    const std::string c1 = ", a C1 control to terminals reading UTF-8 (it could start a command or a report): ";
    // Unlike the art cases, one table holds both outcomes: a text with an error is refused, one
    // with only a warning still passes.
    struct Case {
        const char* name;
        std::string text;
        std::string error;
        std::string warning;
    };
    // Some texts pass here that art would not: a move to row 30, and the control bytes 0x07 and
    // 0x05. Offsets count within the text, so a sequence after "Open" is at 4.
    const Case cases[] = {
        {"plain", "Open", "", ""},
        {"colours, moves and erases", "\x1b[1;31mOpen\x1b[0m\x1b[30;1H\x1b[K", "", ""},
        {"C0 controls are not judged here", "a\tb\x07\x05", "", ""},
        {"UTF-8 letters", "R\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93", "", ""},
        {"window title", "Open\x1b]0;pwned\x1b\\",
         "offset 4: \"\\e]\" starts an operating system command (it could retitle the terminal): " + only, ""},
        {"clipboard write", "\x1b]52;c;cHduZWQ=\x07",
         "offset 0: \"\\e]\" starts an operating system command (it could retitle the terminal): " + only, ""},
        {"device control string", "\x1bP$qm\x1b\\",
         "offset 0: \"\\eP\" starts a device control string (it could query or reprogram the terminal): " + only, ""},
        {"application command", "\x1b_cmd\x1b\\",
         "offset 0: \"\\e_\" starts a string the terminal may act on (an application command, a private "
         "message): " + only, ""},
        {"private message", "\x1b^msg\x1b\\",
         "offset 0: \"\\e^\" starts a string the terminal may act on (an application command, a private "
         "message): " + only, ""},
        {"cursor report request", "Open\x1b[6n", "offset 4: \"\\e[6n\" is not allowed: " + only, ""},
        {"mode change", "\x1b[?25lOpen", "offset 0: \"\\e[?25l\" sets a terminal mode: " + only, ""},
        {"UTF-8 window title", "\xc2\x9d" "0;pwned\xc2\x9c", "offset 0: bytes 0xC2 0x9D are U+009D" + c1 + only, ""},
        {"a sequence left open", "Open\x1b[1", "offset 4: the text ends inside the escape sequence \"\\e[1\"", ""},
        {"8-bit window title", "\x9d" "0;pwned\x9c", "", "offsets 0, 8: bytes 0x9D, 0x9C" + EIGHT_BIT_MANY},
        {"8-bit report request", "\x9b" "6n", "", "offset 0: byte 0x9B" + EIGHT_BIT_ONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextCheck check = check_menu_text(c.text);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(check.warning, c.warning);
        // Only an error makes ok() false; the two 8-bit cases have a warning and must still be ok.
        EXPECT_EQ(check.ok(), c.error.empty());
    }
}

}  // namespace
}  // namespace lightbar::screenmodel
