// The host's configuration reader: lines of `name = value`.
//
//   - LF or CRLF line ends; spaces and tabs around name and value are trimmed;
//   - a value in double quotes is taken literally between the quotes, with the
//     escapes \" \\ \e (ESC) and \xHH;
//   - names match without regard to case; the first occurrence counts;
//   - blank lines and lines whose first non-blank is ';' or '#' are comments;
//   - bytes 128-255 pass unchanged.
// A file is parsed once, a chunk at a time, and then answers every read
// from memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lightbar {

struct ConfigEntry {
    std::string name;   // as written
    std::string value;  // after trimming, unquoting and escapes
    int line = 0;       // 1-based
};

// A line the reader could not take as `name = value` nor as a comment.
struct ConfigProblem {
    int line = 0;
    std::string message;
};

class ConfigFile {
public:
    // Longest line kept; longer lines are cut (and reported as a problem).
    static constexpr size_t MAX_LINE = 4096;
    // What one file may make the reader hold, whatever its size: entries and
    // the bytes of their names and values (a full menu set needs 446 entries
    // and a few kilobytes).  At the first line past either, that line and
    // the rest of the file are ignored, with one problem saying so.
    static constexpr size_t MAX_ENTRIES = 16384;
    static constexpr size_t MAX_HELD = 1 << 20;
    // Problems listed; past this they are counted, and one last problem
    // gives their number.
    static constexpr size_t MAX_PROBLEMS = 256;

    // Reads and parses `path`; false with `error` set ("No such file or
    // directory", ...) when it cannot be opened or read.
    bool load(const std::string& path, std::string& error);
    // Parses text already in memory.
    void parse(std::string_view text);

    // The first entry whose name matches without regard to case, or null.
    const ConfigEntry* find(std::string_view name) const;

    const std::vector<ConfigEntry>& entries() const { return entries_; }
    const std::vector<ConfigProblem>& problems() const { return problems_; }

private:
    void clear();
    void finish_line(std::string_view line, int number, bool cut);
    void parse_line(std::string_view line, int number);
    void problem(int line, std::string_view message);
    void finish();


    std::vector<ConfigEntry> entries_;
    std::vector<ConfigProblem> problems_;
    std::unordered_map<std::string, size_t> index_;  // lower-cased name -> first entry
    size_t held_ = 0;             // bytes of the names and values kept
    bool full_ = false;           // the rest of the file is ignored
    int full_line_ = 0;           // from this line on
    size_t unlisted_ = 0;         // problems past MAX_PROBLEMS
    int first_unlisted_ = 0;      // the line of the first of them
};

// Copies at most `most` characters of `value` to `buffer` and a zero byte.
// A value holding a zero byte (from \x00) ends there, as the reader of the
// buffer would see it.
void store_value(std::string_view value, char* buffer, int most);

std::string lower_case(std::string_view text);

}  // namespace lightbar
