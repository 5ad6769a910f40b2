#include "screenmodel/ansi_art.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "screenmodel/cursor.h"
#include "screenmodel/output_parser.h"
#include "screenmodel/safe_text.h"

namespace lightbar::screenmodel {
namespace {

constexpr unsigned char END_OF_TEXT = 0x1A;  // Ctrl+Z
constexpr size_t SEQUENCE_MAX_BYTES = 64;    // longer than any sequence art needs
constexpr size_t QUOTED_MAX_BYTES = 16;      // of a sequence named in a message
// Applied after each digit, so a long run of digits cannot overflow an int: the largest value
// before the cut is 9999 * 10 + 9 = 99999.
constexpr int NUMBER_MAX = 9999;

const char ONLY_DRAWING[] = " may hold only colours, cursor moves, erases and cursor save/restore";
constexpr size_t NAMED_OFFSETS_MAX = 8;  // of the 8-bit controls a warning names
constexpr size_t NO_OFFSET = static_cast<size_t>(-1);

bool eight_bit_control(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F; }

bool well_formed_utf8(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();)
        if (next_utf8(bytes, at) == INVALID_UTF8)
            return false;
    return true;
}

// The bytes are escaped, since a refused sequence put raw into a message could act on the terminal
// showing it. The cut counts raw bytes, before escaping.
std::string quoted(std::string_view bytes)
{
    if (bytes.size() > QUOTED_MAX_BYTES)
        return "\"" + terminal_safe(bytes.substr(0, QUOTED_MAX_BYTES)) + "...\"";
    return "\"" + terminal_safe(bytes) + "\"";
}

std::string byte_name(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Where the art's bytes end: before the SAUCE record and its comment block,
// and before the first Ctrl+Z.  An error when the record counts comments
// that are not there.
ArtCheck art_part(std::string_view file)
{
    ArtCheck result;
    size_t end = file.size();
    if (file.size() >= SAUCE_RECORD_BYTES &&
        file.substr(file.size() - SAUCE_RECORD_BYTES, 7) == "SAUCE00") {
        end = file.size() - SAUCE_RECORD_BYTES;
        // Read as unsigned, so counts from 128 to 255 do not turn negative.
        size_t comments = static_cast<unsigned char>(file[end + 104]);
        if (comments > 0) {
            // The 5 is the length of "COMNT", which stands before the comment lines. The test of
            // `end < block` comes first because `end - block` would wrap round below zero.
            size_t block = 5 + comments * SAUCE_COMMENT_LINE_BYTES;
            if (end < block || file.substr(end - block, 5) != "COMNT") {
                result.offset = end;
                result.error = "offset " + std::to_string(end) + ": the SAUCE record counts " +
                               std::to_string(comments) + (comments == 1 ? " comment line" : " comment lines") +
                               ", but no comment block (\"COMNT\") stands before it";
                return result;
            }
            end -= block;
        }
    }
    // Without a Ctrl+Z, find gives npos, the largest size_t, and `end` wins. One inside the SAUCE
    // data lies beyond `end` and changes nothing.
    result.art = file.substr(0, std::min(end, file.find(static_cast<char>(END_OF_TEXT))));
    return result;
}

// Judges the events of art, or of a text drawn on its own, as the parser
// finds them, stopping at the first problem.  A text is held to the same
// sequences as art, but not to the screen's height or the art's size, and
// its C0 controls are left to whoever draws it.
class Checker {
public:
    enum class Kind { art, text };
    Checker(std::string_view art, Kind kind) : art_(art), kind_(kind), utf8_(well_formed_utf8(art)) {}

    // Empty when the bytes are good; otherwise the message and offset_.
    std::string run();
    size_t offset() const { return offset_; }
    // Where bytes 0x80-0x9F stand on their own, read so far.
    const std::vector<size_t>& eight_bit_controls() const { return eight_bit_; }

private:
    friend class screenmodel::OutputParser;
    void text(unsigned char byte);
    void control(unsigned char byte);
    void escape(const OutputSequence& sequence);
    void csi(const OutputSequence& sequence);
    void osc(std::string_view) { refuse_escape(); }
    void broken(unsigned char byte);

    void fail(std::string problem)
    {
        if (problem_.empty())
            problem_ = std::move(problem);
    }
    // An escape sequence other than CSI, ESC 7 and ESC 8, named by its
    // first two bytes.
    void refuse_escape();
    std::string csi_problem(const OutputSequence& sequence);
    void character();

    // "art may hold only ...", "a menu text may hold only ...".
    std::string only_drawing() const
    {
        return (kind_ == Kind::art ? "art" : "a menu text") + std::string(ONLY_DRAWING);
    }

    std::string_view art_;
    Kind kind_;
    bool utf8_;  // UTF-8 throughout: its bytes from 128 are its characters'
    size_t offset_ = 0;
    size_t lead_c2_at_ = NO_OFFSET;  // a text byte 0xC2 just read, where it is
    std::vector<size_t> eight_bit_;
    std::string problem_;
    OutputParser parser_;
    Cursor cursor_;
    // Shared by ESC 7 / ESC 8 and ESC [ s / ESC [ u. It starts at row 1, column 1, so a restore
    // without a save goes there, and it holds the pending wrap too.
    Cursor saved_;
};

std::string Checker::run()
{
    const std::string too_long = "the art is longer than " + std::to_string(ART_MAX_BYTES) + " bytes (64 KiB)";
    for (size_t at = 0; at < art_.size(); ++at) {
        const bool art = kind_ == Kind::art;
        if (!parser_.in_sequence()) {
            offset_ = at;
            if (art && at >= ART_MAX_BYTES)
                return too_long;
        }
        parser_.feed(static_cast<unsigned char>(art_[at]), *this);
        if (!problem_.empty())
            return problem_;
        if (parser_.in_sequence()) {
            std::string_view sequence = parser_.sequence();
            if (sequence.size() >= 2 && sequence[1] == '[' && sequence.size() >= SEQUENCE_MAX_BYTES)
                return "the escape sequence " + quoted(sequence) + " is longer than " +
                       std::to_string(SEQUENCE_MAX_BYTES) + " bytes";
            continue;
        }
        if (!art)
            continue;
        if (at >= ART_MAX_BYTES) {  // a sequence across the limit
            offset_ = ART_MAX_BYTES;
            return too_long;
        }
        if (cursor_.row > SCREEN_ROWS)
            return "the art reaches row " + std::to_string(cursor_.row) + ": the screen has " +
                   std::to_string(SCREEN_ROWS) + " rows";
    }
    if (parser_.in_sequence()) {
        std::string_view sequence = parser_.sequence();
        if (sequence.size() < 2 || sequence[1] == '[')
            return std::string(kind_ == Kind::art ? "the art" : "the text") + " ends inside the escape sequence " +
                   quoted(sequence);
        refuse_escape();
    }
    return problem_;
}

// U+0080-U+009F in UTF-8 (0xC2 and a byte 0x80-0x9F) is a control to a
// terminal reading UTF-8: refused.  In bytes that are not UTF-8 throughout
// (code page 437 art), a byte 0x80-0x9F is a letter to the terminals that
// draw code page 437 and a control to those that take 8-bit controls:
// noted, for a warning.  In UTF-8 such a byte is part of a character.
void Checker::text(unsigned char byte)
{
    if (eight_bit_control(byte)) {
        if (lead_c2_at_ != NO_OFFSET && lead_c2_at_ + 1 == offset_) {
            offset_ = lead_c2_at_;
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", byte);
            fail("bytes 0xC2 " + byte_name(byte) + " are " + code +
                 ", a C1 control to terminals reading UTF-8 (it could start a command or a report): " +
                 only_drawing());
            return;
        }
        if (!utf8_)
            eight_bit_.push_back(offset_);
    }
    lead_c2_at_ = byte == 0xC2 ? offset_ : NO_OFFSET;
    if (kind_ == Kind::art)
        character();
}

void Checker::character()
{
    cursor_.start_character(Cursor::NO_BOTTOM);
    cursor_.end_character();
}

void Checker::control(unsigned char byte)
{
    if (kind_ == Kind::text)
        return;
    if (byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b')
        cursor_.control(byte, Cursor::NO_BOTTOM);
    else
        fail("control byte " + byte_name(byte) + " is not allowed in art (only ESC, CR, LF, TAB and BS are)");
}

void Checker::refuse_escape()
{
    std::string_view sequence = parser_.sequence().substr(0, 2);
    if (sequence == "\x1b]")
        fail(quoted(sequence) + " starts an operating system command (it could retitle the terminal): " +
             only_drawing());
    else if (sequence == "\x1bP")
        fail(quoted(sequence) + " starts a device control string (it could query or reprogram the terminal): " +
             only_drawing());
    else if (sequence == "\x1b_" || sequence == "\x1b^" || sequence == "\x1bX")
        fail(quoted(sequence) + " starts a string the terminal may act on (an application command, a private "
                                "message): " + only_drawing());
    else
        fail(quoted(sequence) + " is not allowed: " + only_drawing());
}

void Checker::escape(const OutputSequence& sequence)
{
    if (sequence.bytes == "\x1b" "7")
        saved_ = cursor_;
    else if (sequence.bytes == "\x1b" "8")
        cursor_ = saved_;
    else
        refuse_escape();
}

void Checker::broken(unsigned char byte)
{
    std::string_view sequence = parser_.sequence();
    if (sequence.size() == 1)
        fail(quoted(std::string(sequence) + static_cast<char>(byte)) + " is not allowed: " + only_drawing());
    else if (sequence[1] != '[')
        refuse_escape();
    else
        fail("the escape sequence " + quoted(sequence) + " is broken off by byte " + byte_name(byte));
}

void Checker::csi(const OutputSequence& sequence)
{
    if (!sequence.intermediates.empty())  // no sequence art may hold has one
        fail(quoted(sequence.bytes) + " is not allowed: " + only_drawing());
    else
        fail(csi_problem(sequence));
}

std::string Checker::csi_problem(const OutputSequence& sequence)
{
    std::string_view whole = sequence.bytes;
    std::string_view parameters = sequence.parameters;
    const char final_byte = sequence.final_byte;
    bool plain = std::all_of(parameters.begin(), parameters.end(),
                             [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
    if (final_byte == 'h' || final_byte == 'l')
        return quoted(whole) + " sets a terminal mode: " + only_drawing();
    if (!plain)
        return quoted(whole) + " is not allowed: " + only_drawing();

    // The numbers, 0 where one is left out.
    int numbers[2] = {0, 0};
    size_t count = 1;
    for (char c : parameters) {
        if (c == ';')
            ++count;
        else if (count <= 2)
            numbers[count - 1] = std::min(NUMBER_MAX, numbers[count - 1] * 10 + (c - '0'));
    }
    // A count or position of 0 means 1.
    if (cursor_.move(final_byte, std::max(1, numbers[0]), std::max(1, numbers[1]), Cursor::NO_BOTTOM))
        return "";
    switch (final_byte) {
    case 'm':
        return "";
    case 'J':
    case 'K':
        // 0 from the cursor on, 1 up to it, 2 all; no more (3 erases the
        // terminal's scroll-back, which is not the art's).
        if (count > 1 || numbers[0] > 2)
            return quoted(whole) + " is not allowed: " + only_drawing();
        return "";
    case 's':
    case 'u':
        // Only without parameters: with them, some terminals read ESC [ s
        // as setting the margins.
        if (!parameters.empty())
            return quoted(whole) + " is not allowed: " + only_drawing();
        if (final_byte == 's')
            saved_ = cursor_;
        else
            cursor_ = saved_;
        return "";
    default:
        return quoted(whole) + " is not allowed: " + only_drawing();
    }
}

// The warning for the 8-bit controls at `offsets` of `bytes`; "" for none.
std::string eight_bit_warning(std::string_view bytes, const std::vector<size_t>& offsets)
{
    if (offsets.empty())
        return "";
    std::string where, which;
    for (size_t i = 0; i < offsets.size() && i < NAMED_OFFSETS_MAX; ++i) {
        where += (i ? ", " : "") + std::to_string(offsets[i]);
        which += (i ? ", " : "") + byte_name(static_cast<unsigned char>(bytes[offsets[i]]));
    }
    if (offsets.size() > NAMED_OFFSETS_MAX) {
        std::string more = " (and " + std::to_string(offsets.size() - NAMED_OFFSETS_MAX) + " more)";
        where += more;
        which += more;
    }
    if (offsets.size() == 1)
        return "offset " + where + ": byte " + which +
               " is a control to terminals that take 8-bit controls, which would act on it instead of "
               "drawing it; --charset cp437 draws it as a glyph for every terminal";
    return "offsets " + where + ": bytes " + which +
           " are controls to terminals that take 8-bit controls, which would act on them instead of "
           "drawing them; --charset cp437 draws them as glyphs for every terminal";
}

}  // namespace

ArtCheck check_ansi_art(std::string_view file)
{
    ArtCheck result = art_part(file);
    if (!result.ok())
        return result;
    Checker checker(result.art, Checker::Kind::art);
    std::string problem = checker.run();
    if (!problem.empty()) {
        result.art = {};
        result.offset = checker.offset();
        result.error = "offset " + std::to_string(result.offset) + ": " + problem;
        return result;
    }
    result.warning = eight_bit_warning(result.art, checker.eight_bit_controls());
    return result;
}

TextCheck check_menu_text(std::string_view text)
{
    TextCheck result;
    Checker checker(text, Checker::Kind::text);
    std::string problem = checker.run();
    if (!problem.empty()) {
        result.offset = checker.offset();
        result.error = "offset " + std::to_string(result.offset) + ": " + problem;
        return result;
    }
    result.warning = eight_bit_warning(text, checker.eight_bit_controls());
    return result;
}

}  // namespace lightbar::screenmodel
