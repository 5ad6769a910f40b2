#include "screenmodel/ansi_art.h"

#include <algorithm>
#include <cstdio>

#include "screenmodel/safe_text.h"

namespace lightbar::screenmodel {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char END_OF_TEXT = 0x1A;  // Ctrl+Z
constexpr size_t SEQUENCE_MAX_BYTES = 64;    // longer than any sequence art needs
constexpr size_t QUOTED_MAX_BYTES = 16;      // of a sequence named in a message
constexpr int NUMBER_MAX = 9999;

const char ONLY_DRAWING[] = "art may hold only colours, cursor moves, erases and cursor save/restore";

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
        size_t comments = static_cast<unsigned char>(file[end + 104]);
        if (comments > 0) {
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
    result.art = file.substr(0, std::min(end, file.find(static_cast<char>(END_OF_TEXT))));
    return result;
}

// The cursor of an 80-column terminal without a bottom edge.
struct Cursor {
    int row = 1;
    int column = 1;
    bool wrap_pending = false;  // column 80 was written: the next character starts a new line
};

class Checker {
public:
    explicit Checker(std::string_view art) : art_(art) {}

    // Empty when the art is good; otherwise the message and offset_.
    std::string run();
    size_t offset() const { return offset_; }

private:
    std::string sequence(size_t at, size_t& next);
    std::string csi(std::string_view whole, std::string_view parameters, char final_byte);
    void character();
    void control(unsigned char byte);

    std::string_view art_;
    size_t offset_ = 0;
    Cursor cursor_;
    Cursor saved_;
};

std::string Checker::run()
{
    const std::string too_long = "the art is longer than " + std::to_string(ART_MAX_BYTES) + " bytes (64 KiB)";
    for (size_t at = 0; at < art_.size();) {
        offset_ = at;
        if (at >= ART_MAX_BYTES)
            return too_long;
        unsigned char byte = static_cast<unsigned char>(art_[at]);
        size_t next = at + 1;
        if (byte == ESC) {
            std::string problem = sequence(at, next);
            if (!problem.empty())
                return problem;
        } else if (byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b') {
            control(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            return "control byte " + byte_name(byte) + " is not allowed in art (only ESC, CR, LF, TAB and BS are)";
        } else {
            character();
        }
        if (next > ART_MAX_BYTES) {  // a sequence across the limit
            offset_ = ART_MAX_BYTES;
            return too_long;
        }
        if (cursor_.row > SCREEN_ROWS)
            return "the art reaches row " + std::to_string(cursor_.row) + ": the screen has " +
                   std::to_string(SCREEN_ROWS) + " rows";
        at = next;
    }
    return "";
}

void Checker::character()
{
    if (cursor_.wrap_pending) {
        cursor_.wrap_pending = false;
        cursor_.column = 1;
        ++cursor_.row;
    }
    if (cursor_.column < SCREEN_COLUMNS)
        ++cursor_.column;
    else
        cursor_.wrap_pending = true;
}

void Checker::control(unsigned char byte)
{
    switch (byte) {
    case '\r':
        cursor_.column = 1;
        cursor_.wrap_pending = false;
        break;
    case '\n':
        ++cursor_.row;
        cursor_.wrap_pending = false;
        break;
    case '\b':
        cursor_.column = std::max(1, cursor_.column - 1);
        cursor_.wrap_pending = false;
        break;
    case '\t':
        cursor_.column = std::min(SCREEN_COLUMNS, (cursor_.column - 1) / 8 * 8 + 9);
        break;
    }
}

// The sequence whose ESC is at `at`, with `next` set past it.
std::string Checker::sequence(size_t at, size_t& next)
{
    std::string_view rest = art_.substr(at);
    if (rest.size() < 2)
        return "the art ends inside the escape sequence " + quoted(rest);
    char kind = rest[1];
    if (kind == '7' || kind == '8') {
        if (kind == '7')
            saved_ = cursor_;
        else
            cursor_ = saved_;
        next = at + 2;
        return "";
    }
    if (kind == ']')
        return quoted(rest.substr(0, 2)) + " starts an operating system command (it could retitle the terminal): " +
               ONLY_DRAWING;
    if (kind != '[')
        return quoted(rest.substr(0, 2)) + " is not allowed: " + ONLY_DRAWING;

    // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
    size_t i = 2;
    while (i < rest.size() && rest[i] >= 0x30 && rest[i] <= 0x3F)
        ++i;
    size_t parameters_end = i;
    while (i < rest.size() && rest[i] >= 0x20 && rest[i] <= 0x2F)
        ++i;
    if (i >= SEQUENCE_MAX_BYTES)
        return "the escape sequence " + quoted(rest.substr(0, i)) + " is longer than " +
               std::to_string(SEQUENCE_MAX_BYTES) + " bytes";
    if (i == rest.size())
        return "the art ends inside the escape sequence " + quoted(rest);
    unsigned char final_byte = static_cast<unsigned char>(rest[i]);
    if (final_byte < 0x40 || final_byte > 0x7E)
        return "the escape sequence " + quoted(rest.substr(0, i)) + " is broken off by byte " +
               byte_name(final_byte);
    next = at + i + 1;
    std::string_view whole = rest.substr(0, i + 1);
    if (parameters_end != i)  // an intermediate byte: no sequence art may hold has one
        return quoted(whole) + " is not allowed: " + ONLY_DRAWING;
    return csi(whole, rest.substr(2, parameters_end - 2), static_cast<char>(final_byte));
}

std::string Checker::csi(std::string_view whole, std::string_view parameters, char final_byte)
{
    bool plain = std::all_of(parameters.begin(), parameters.end(),
                             [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
    if (final_byte == 'h' || final_byte == 'l')
        return quoted(whole) + " sets a terminal mode: " + ONLY_DRAWING;
    if (!plain)
        return quoted(whole) + " is not allowed: " + ONLY_DRAWING;

    // The numbers, 0 where one is left out.
    int numbers[2] = {0, 0};
    size_t count = 1;
    for (char c : parameters) {
        if (c == ';')
            ++count;
        else if (count <= 2)
            numbers[count - 1] = std::min(NUMBER_MAX, numbers[count - 1] * 10 + (c - '0'));
    }
    int n = std::max(1, numbers[0]);  // a count or position of 0 means 1

    switch (final_byte) {
    case 'm':
        return "";
    case 'H':
    case 'f':
        cursor_.row = n;
        cursor_.column = std::clamp(numbers[1], 1, SCREEN_COLUMNS);
        break;
    case 'A':
        cursor_.row = std::max(1, cursor_.row - n);
        break;
    case 'B':
        cursor_.row += n;
        break;
    case 'C':
        cursor_.column = std::min(SCREEN_COLUMNS, cursor_.column + n);
        break;
    case 'D':
        cursor_.column = std::max(1, cursor_.column - n);
        break;
    case 'E':
        cursor_.row += n;
        cursor_.column = 1;
        break;
    case 'F':
        cursor_.row = std::max(1, cursor_.row - n);
        cursor_.column = 1;
        break;
    case 'G':
        cursor_.column = std::min(SCREEN_COLUMNS, n);
        break;
    case 'J':
    case 'K':
        // 0 from the cursor on, 1 up to it, 2 all; no more (3 erases the
        // terminal's scroll-back, which is not the art's).
        if (count > 1 || numbers[0] > 2)
            return quoted(whole) + " is not allowed: " + ONLY_DRAWING;
        return "";
    case 's':
    case 'u':
        // Only without parameters: with them, some terminals read ESC [ s
        // as setting the margins.
        if (!parameters.empty())
            return quoted(whole) + " is not allowed: " + ONLY_DRAWING;
        if (final_byte == 's')
            saved_ = cursor_;
        else
            cursor_ = saved_;
        return "";
    default:
        return quoted(whole) + " is not allowed: " + ONLY_DRAWING;
    }
    cursor_.wrap_pending = false;
    return "";
}

}  // namespace

ArtCheck check_ansi_art(std::string_view file)
{
    ArtCheck result = art_part(file);
    if (!result.ok())
        return result;
    Checker checker(result.art);
    std::string problem = checker.run();
    if (!problem.empty()) {
        result.art = {};
        result.offset = checker.offset();
        result.error = "offset " + std::to_string(result.offset) + ": " + problem;
    }
    return result;
}

}  // namespace lightbar::screenmodel
