// The host's configuration reader: lines of `name = value`.
//
//   - LF or CRLF line ends; spaces and tabs around name and value are trimmed;
//   - a value in double quotes is taken literally between the quotes, with the
//     escapes \" \\ \e (ESC) and \xHH;
//   - names match without regard to case; the first occurrence counts;
//   - blank lines and lines whose first non-blank is ';' or '#' are comments;
//   - bytes 128-255 pass unchanged.
// The bytes are read once, from a file or from memory, a chunk at a time
// through one line cutter; every read is then answered from memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lightbar {

struct ConfigEntry {
    std::string name;   // as written
    std::string value;  // after trimming, unquoting and escapes
    int line = 0;       // 1-based
    bool quoted = false;  // the value was written in double quotes
};

// What kind of thing the reader found wrong; `message` says it to a user.
enum class ProblemKind {
    no_equals,        // the line was ignored: no '=' in it
    no_name,          // the line was ignored: nothing before the '='
    line_cut,         // the line was longer than MAX_LINE: the rest of it is ignored
    quoted_value,     // a quoted value not as it should be (bad escape, no closing quote, ...)
    not_listed,       // the count of problems past MAX_PROBLEMS
    too_large,        // past one of the reader's bounds: this line and the rest are ignored
};

// A line the reader could not take as `name = value` nor as a comment.
struct ConfigProblem {
    int line = 0;
    std::string message;
    ProblemKind kind = ProblemKind::no_equals;
    std::string text;  // a line ignored whole (no_equals, no_name): the line as written
};

class ConfigFile {
public:
    // Longest line kept; longer lines are cut (and reported as a problem).
    static constexpr size_t MAX_LINE = 4096;
    // The bytes read of one file, and the bytes of one line without a line
    // end: past either, reading stops (a file with no line end, such as a
    // device that never ends, is refused at once).
    static constexpr size_t MAX_FILE = size_t(64) << 20;
    static constexpr size_t MAX_RUN = size_t(1) << 20;
    // What one file may make the reader hold, whatever its size: entries and
    // the bytes of their names and values (a full menu set needs 446 entries
    // and a few kilobytes; a name counts twice, once more for its index).
    static constexpr size_t MAX_ENTRIES = 16384;
    static constexpr size_t MAX_HELD = 1 << 20;
    // Problems listed; past this they are counted, and one last problem
    // gives their number.
    static constexpr size_t MAX_PROBLEMS = 256;

    // Reads and parses `path`; false with `error` set ("No such file or
    // directory", ...) when it cannot be opened or read.  A file past the
    // reader's bounds is read up to them: too_large() then holds.
    bool load(const std::string& path, std::string& error);
    // Parses bytes already in memory, exactly as a file of them is read.
    void parse(std::string_view text);

    // The first entry whose name matches without regard to case, or null.
    // Looks up without allocating.
    const ConfigEntry* find(std::string_view name) const;

    const std::vector<ConfigEntry>& entries() const { return entries_; }
    const std::vector<ConfigProblem>& problems() const { return problems_; }
    // Reading stopped at one of the bounds; a problem of kind too_large says where.
    bool too_large() const { return full_; }
    // The bytes taken from the file or the text before reading ended.
    size_t bytes_read() const { return total_; }

private:
    void clear();
    // The line cutter: bytes in, whole lines out to finish_line.
    void feed(std::string_view bytes);
    void end_of_input();
    void finish_line(std::string_view line, int number, bool cut);
    void parse_line(std::string_view line, int number);
    void problem(int line, ProblemKind kind, std::string_view message, std::string_view text = {});
    void stop(int line);
    void finish();
    void index(size_t entry);
    size_t slot_of(std::string_view name, uint32_t hash) const;
    static uint32_t hash_of(std::string_view name);
    static bool same_name(std::string_view a, std::string_view b);

    std::vector<ConfigEntry> entries_;
    std::vector<ConfigProblem> problems_;
    // Open addressing over the entries, by lower-cased name: a power of two
    // in size, at most half full.
    struct Slot {
        uint32_t hash = 0;   // of the lower-cased name
        uint32_t entry = 0;  // entry + 1; 0: an empty slot
    };
    std::vector<Slot> slots_;
    size_t names_ = 0;            // distinct names in slots_
    std::string line_;            // the line being cut, up to MAX_LINE bytes
    bool cut_ = false;            // ... and it was longer
    size_t run_ = 0;              // bytes of it so far, with the cut ones
    int number_ = 0;              // lines finished
    size_t total_ = 0;            // bytes taken
    size_t held_ = 0;             // bytes of the names and values kept
    bool full_ = false;           // the rest of the file is ignored
    int full_line_ = 0;           // from this line on
    size_t unlisted_ = 0;         // problems past MAX_PROBLEMS
    int first_unlisted_ = 0;      // the line of the first of them
};

std::string lower_case(std::string_view text);

}  // namespace lightbar
