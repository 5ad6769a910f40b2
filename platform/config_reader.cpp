#include "platform/config_reader.h"

#include "platform/config_syntax.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace lightbar {

namespace {

namespace syntax = config_syntax;

std::string_view view(syntax::Span span) { return {span.text, span.length}; }

// What a user is told about a quoted value that is not as it should be.
std::string quote_problem(syntax::QuoteProblem problem, char escape)
{
    switch (problem) {
    case syntax::QuoteProblem::bad_hex: return "bad \\x escape (two hex digits expected)";
    case syntax::QuoteProblem::unknown_escape: return std::string("unknown escape \\") + escape;
    case syntax::QuoteProblem::unterminated: return "unterminated quoted value";
    case syntax::QuoteProblem::text_after_quote: return "text after the closing quote is ignored";
    case syntax::QuoteProblem::none: break;
    }
    return {};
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

void ConfigFile::parse_line(std::string_view text, int number)
{
    syntax::Line line;
    switch (syntax::split_line({text.data(), text.size()}, line)) {
    case syntax::LineKind::blank_or_comment:
        return;
    case syntax::LineKind::no_equals:
        problem(number, "line ignored: no '=' in it");
        return;
    case syntax::LineKind::no_name:
        problem(number, "line ignored: no name before '='");
        return;
    case syntax::LineKind::entry:
        break;
    }
    std::string_view name = view(line.name);
    std::string_view raw = view(line.value);
    if (entries_.size() >= MAX_ENTRIES || held_ + 2 * name.size() + raw.size() > MAX_HELD) {
        full_ = true;
        full_line_ = number;
        return;
    }
    held_ += 2 * name.size() + raw.size();  // the name is kept twice, lower-cased in the index
    ConfigEntry entry{std::string(name), std::string(raw), number};
    if (syntax::is_quoted(line.value)) {
        entry.value.clear();
        char escape = 0;
        syntax::QuoteProblem trouble =
            syntax::unquote(line.value, [&](char c) { entry.value += c; }, &escape);
        if (trouble != syntax::QuoteProblem::none)
            problem(number, quote_problem(trouble, escape));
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
