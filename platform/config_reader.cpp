#include "platform/config_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace lightbar {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text between the quotes of a quoted value.  `problem` is set when the
// quote is not closed or an escape is unknown; what could be read is kept.
std::string unquote(std::string_view text, std::string& problem)
{
    std::string out;
    size_t i = 1;  // past the opening quote
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"')
            break;
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'e': out += '\x1b'; break;
        case 'x': {
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                problem = "bad \\x escape (two hex digits expected)";
                out += "\\x";
            } else {
                out += static_cast<char>(high * 16 + low);
                i += 2;
            }
            break;
        }
        default:
            problem = std::string("unknown escape \\") + e;
            out += '\\';
            out += e;
        }
    }
    if (i >= text.size())
        problem = "unterminated quoted value";
    else if (!trim(text.substr(i + 1)).empty())
        problem = "text after the closing quote is ignored";
    return out;
}

}  // namespace

std::string lower_case(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ConfigFile::load(const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    clear();
    // Streamed a chunk at a time, so a huge file never sits in memory whole;
    // a line is kept up to MAX_LINE bytes and the rest of it is skipped.
    std::string line;
    bool cut = false;
    int number = 0;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        std::string_view rest(chunk, got);
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view piece = rest.substr(0, end);
            size_t room = MAX_LINE - line.size();
            if (piece.size() > room) {
                cut = true;
                piece = piece.substr(0, room);
            }
            line.append(piece);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
            finish_line(line, ++number, cut);
            line.clear();
            cut = false;
            if (full_)
                break;
        }
        if (full_)
            break;
    }
    bool failed = std::ferror(file);
    int saved = errno;
    std::fclose(file);
    if (failed) {
        error = std::strerror(saved ? saved : EIO);
        return false;
    }
    if (!full_ && (!line.empty() || cut))
        finish_line(line, ++number, cut);
    finish();
    return true;
}

void ConfigFile::clear()
{
    entries_.clear();
    problems_.clear();
    index_.clear();
    held_ = 0;
    full_ = false;
    full_line_ = 0;
    unlisted_ = 0;
    first_unlisted_ = 0;
}

void ConfigFile::problem(int line, std::string_view message)
{
    // A problem past the listed ones costs a count, not a text.
    if (problems_.size() < MAX_PROBLEMS) {
        problems_.push_back({line, std::string(message)});
        return;
    }
    if (unlisted_++ == 0)
        first_unlisted_ = line;
}

void ConfigFile::finish()
{
    if (unlisted_ > 0)
        problems_.push_back({first_unlisted_, std::to_string(unlisted_) + " more problem" +
                                                  (unlisted_ == 1 ? "" : "s") + " from this line on not listed"});
    // Listed whatever the count of problems: it says why later keys are missing.
    if (full_)
        problems_.push_back({full_line_, "file too large: this line and the rest of the file are ignored"});
}

void ConfigFile::finish_line(std::string_view line, int number, bool cut)
{
    if (number == std::numeric_limits<int>::max()) {  // line numbers stay in range
        full_ = true;
        full_line_ = number;
        return;
    }
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (cut)
        problem(number, "line longer than 4096 bytes: the rest of it is ignored");
    static_assert(MAX_LINE == 4096, "the problem's text names the limit");
    parse_line(line, number);
}

void ConfigFile::parse(std::string_view text)
{
    clear();
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        bool cut = line.size() > MAX_LINE;
        finish_line(line.substr(0, MAX_LINE), ++number, cut);
        if (full_)
            break;
    }
    finish();
}

void ConfigFile::parse_line(std::string_view line, int number)
{
    std::string_view body = trim(line);
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return;
    size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
        problem(number, "line ignored: no '=' in it");
        return;
    }
    std::string_view name = trim(body.substr(0, equals));
    std::string_view raw = trim(body.substr(equals + 1));
    if (name.empty()) {
        problem(number, "line ignored: no name before '='");
        return;
    }
    if (entries_.size() >= MAX_ENTRIES || held_ + 2 * name.size() + raw.size() > MAX_HELD) {
        full_ = true;
        full_line_ = number;
        return;
    }
    held_ += 2 * name.size() + raw.size();  // the name is kept twice, lower-cased in the index
    ConfigEntry entry{std::string(name), std::string(raw), number};
    if (!raw.empty() && raw.front() == '"') {
        std::string trouble;
        entry.value = unquote(raw, trouble);
        if (!trouble.empty())
            problem(number, trouble);
    }
    index_.emplace(lower_case(name), entries_.size());  // keeps the first
    entries_.push_back(std::move(entry));
}

const ConfigEntry* ConfigFile::find(std::string_view name) const
{
    auto it = index_.find(lower_case(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void store_value(std::string_view value, char* buffer, int most)
{
    size_t n = 0;
    size_t limit = most > 0 ? static_cast<size_t>(most) : 0;
    while (n < value.size() && n < limit && value[n] != '\0') {
        buffer[n] = value[n];
        ++n;
    }
    buffer[n] = '\0';
}

}  // namespace lightbar
