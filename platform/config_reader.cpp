/*
 * Cuts configuration bytes into lines, stores each `name = value` line as an entry and answers
 * lookups by name from a hash table. Loading a file and parsing text in memory take one path:
 * clear, feed the bytes, end the input. Feeding passes finished lines on to be split, stored and
 * indexed; a line split between two chunks waits in line_ until its end arrives. Once full_ is set
 * no further line is taken. Problems gather on the way, and their closing summaries come after the
 * last line.
 */
#include "platform/config_reader.h"

#include "platform/config_syntax.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace lightbar {

namespace {

namespace syntax = config_syntax;

std::string_view view(syntax::Span span) { return {span.text, span.length}; }

const char* const TOO_LARGE = "file too large: this line and the rest of the file are ignored";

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Cleared after the open, so a path that cannot be opened leaves the previous reading in
    // place.
    clear();
    // A chunk at a time, so that a huge file never sits in memory whole.
    char chunk[65536];
    // Kept aside because close() may overwrite errno before the message is made.
    int failure = 0;
    while (!full_) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failure = errno ? errno : EIO;
        if (got <= 0)
            break;
        feed({chunk, static_cast<size_t>(got)});
    }
    ::close(fd);
    if (failure) {
        error = std::strerror(failure);
        return false;
    }
    end_of_input();
    return true;
}

void ConfigFile::parse(std::string_view text)
{
    clear();
    feed(text);
    end_of_input();
}

void ConfigFile::clear()
{
    entries_.clear();
    problems_.clear();
    // Room for a full menu set (446 names) without growing.
    slots_.assign(1024, Slot{});
    entries_.reserve(512);
    names_ = 0;
    line_.clear();
    cut_ = false;
    run_ = 0;
    number_ = 0;
    total_ = 0;
    held_ = 0;
    full_ = false;
    unlisted_ = 0;
    first_unlisted_ = 0;
}

void ConfigFile::feed(std::string_view bytes)
{
    while (!bytes.empty() && !full_) {
        if (total_ + bytes.size() > MAX_FILE) {
            // Only what fits is read; the line it ends in is where reading stops.
            bytes = bytes.substr(0, MAX_FILE - total_);
            if (bytes.empty()) {
                stop(number_ + 1);
                return;
            }
        }
        size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        total_ += end == std::string_view::npos ? piece.size() : end + 1;
        // run_ counts the dropped bytes of an overlong line too, so a line held at 4096 bytes
        // still reaches MAX_RUN and ends the reading.
        run_ += piece.size();
        if (run_ > MAX_RUN) {
            stop(number_ + 1);
            return;
        }
        // The view points into the caller's bytes, which is enough because parse_line() copies
        // what it keeps. A line begun in an earlier chunk cannot go this way, as its start lies in
        // line_.
        if (line_.empty() && !cut_ && end != std::string_view::npos && piece.size() <= MAX_LINE) {
            // A whole line within these bytes: read where it lies.
            bytes.remove_prefix(end + 1);
            finish_line(piece, ++number_, false);
            run_ = 0;
            continue;
        }
        // With 4000 bytes held and a piece of 200, room is 96: 96 bytes are kept, 104 dropped and
        // cut_ is set. At 4096 held, room is 0 and the rest of the line is skipped up to its end.
        size_t room = MAX_LINE - line_.size();
        if (piece.size() > room) {
            cut_ = true;
            piece = piece.substr(0, room);
        }
        line_.append(piece);
        if (end == std::string_view::npos)
            return;
        bytes.remove_prefix(end + 1);
        finish_line(line_, ++number_, cut_);
        line_.clear();
        cut_ = false;
        run_ = 0;
    }
}

// A last line without a line end still counts, so "a=1" reads the same with or without one; when
// reading was stopped, the unfinished line is dropped. finish() comes last so that it also counts
// this line's problem.
void ConfigFile::end_of_input()
{
    if (!full_ && (!line_.empty() || cut_))
        finish_line(line_, ++number_, cut_);
    line_.clear();
    finish();
}

void ConfigFile::problem(int line, ProblemKind kind, std::string_view message, std::string_view text)
{
    // A problem past the listed ones costs a count, not a text.
    if (problems_.size() < MAX_PROBLEMS) {
        problems_.push_back({line, std::string(message), kind, std::string(text)});
        return;
    }
    // After 300 problems 256 are listed, unlisted_ is 44 and first_unlisted_ holds the line of the
    // 257th.
    if (unlisted_++ == 0)
        first_unlisted_ = line;
}

void ConfigFile::stop(int line)
{
    full_ = true;
    full_line_ = line;
}

// Adds to the list directly, not through problem(), whose limit would swallow the summaries; the
// list can thus hold MAX_PROBLEMS + 2.
void ConfigFile::finish()
{
    if (unlisted_ > 0)
        problems_.push_back({first_unlisted_,
                             std::to_string(unlisted_) + " more problem" + (unlisted_ == 1 ? "" : "s") +
                                 " from this line on not listed",
                             ProblemKind::not_listed, {}});
    // Listed whatever the count of problems: it says why later keys are missing.
    if (full_)
        problems_.push_back({full_line_, TOO_LARGE, ProblemKind::too_large, {}});
}

void ConfigFile::finish_line(std::string_view line, int number, bool cut)
{
    if (number == std::numeric_limits<int>::max()) {  // line numbers stay in range
        stop(number);
        return;
    }
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (cut)
        problem(number, ProblemKind::line_cut, "line longer than 4096 bytes: the rest of it is ignored");
    static_assert(MAX_LINE == 4096, "the problem's text names the limit");
    parse_line(line, number);
}

void ConfigFile::parse_line(std::string_view text, int number)
{
    syntax::Line line;
    switch (syntax::split_line({text.data(), text.size()}, line)) {
    case syntax::LineKind::blank_or_comment:
        return;
    case syntax::LineKind::no_equals:
        problem(number, ProblemKind::no_equals, "line ignored: no '=' in it", text);
        return;
    case syntax::LineKind::no_name:
        problem(number, ProblemKind::no_name, "line ignored: no name before '='", text);
        return;
    case syntax::LineKind::entry:
        break;
    }
    std::string_view name = view(line.name);
    std::string_view raw = view(line.value);
    // Checked before anything is stored, so a refused line leaves entries_ as it was. `menux1 =
    // 10` adds 2 * 6 + 2 = 14 to held_. Quotes and escapes count as written, and decoding never
    // makes a value longer.
    if (entries_.size() >= MAX_ENTRIES || held_ + 2 * name.size() + raw.size() > MAX_HELD) {
        stop(number);
        return;
    }
    held_ += 2 * name.size() + raw.size();
    entries_.push_back({std::string(name), std::string(raw), number});
    ConfigEntry& entry = entries_.back();
    entry.quoted = syntax::is_quoted(line.value);
    if (entry.quoted) {
        // The raw value gives way to the decoded one. A faulty value is kept as far as it decodes:
        // `"a\qb"` gives a\qb, with a problem naming \q.
        entry.value.clear();
        char escape = 0;
        syntax::QuoteProblem trouble =
            syntax::unquote(line.value, [&](char c) { entry.value += c; }, &escape);
        if (trouble != syntax::QuoteProblem::none)
            problem(number, ProblemKind::quoted_value, quote_problem(trouble, escape));
    }
    index(entries_.size() - 1);
}

uint32_t ConfigFile::hash_of(std::string_view name)
{
    // Eight bytes at a time, each with bit 5 set: a letter and its other
    // case give the same hash (so do a few other pairs, such as '@' and
    // '`', which same_name then tells apart).
    uint64_t hash = 0x9E3779B97F4A7C15u ^ name.size();
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, name.data() + at, 8);
        hash = (hash ^ (word | 0x2020202020202020u)) * 0xFF51AFD7ED558CCDu;
        hash ^= hash >> 29;
    }
    // The last 0 to 7 bytes, padded with zeros. The OR turns that padding into spaces, so it is
    // the length mixed in at the start that sets "a" apart from "a" and a space.
    uint64_t tail = 0;
    if (at < name.size())
        std::memcpy(&tail, name.data() + at, name.size() - at);
    hash ^= tail | 0x2020202020202020u;
    // Every input bit reaches the low bits that pick the slot.
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

bool ConfigFile::same_name(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;  // as written: the usual case
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (syntax::lower(a[i]) != syntax::lower(b[i]))
            return false;
    return true;
}

// Gives the slot that holds the name, or the empty one where it would go. The mask needs a power
// of two and the loop needs an empty slot to end at; index() keeps both by doubling past half
// full. With 1024 slots a probe from 1023 goes on at 0.
size_t ConfigFile::slot_of(std::string_view name, uint32_t hash) const
{
    size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry == 0 || (slot.hash == hash && same_name(entries_[slot.entry - 1].name, name)))
            return at;
    }
}

void ConfigFile::index(size_t entry)
{
    std::string_view name = entries_[entry].name;
    uint32_t hash = hash_of(name);
    size_t at = slot_of(name, hash);
    // The later duplicate stays in entries_, but find() never returns it.
    if (slots_[at].entry != 0)
        return;  // the first occurrence counts
    slots_[at] = {hash, static_cast<uint32_t>(entry + 1)};
    if (++names_ * 2 <= slots_.size())
        return;
    // Half full: twice the slots, every name placed again.
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0)
            continue;
        // The stored hash suffices and no names are compared, as those in the table are distinct.
        size_t free = slot.hash & mask;
        while (slots_[free].entry != 0)
            free = (free + 1) & mask;
        slots_[free] = slot;
    }
}

// The pointer goes into entries_ and is good until the next load() or parse().
const ConfigEntry* ConfigFile::find(std::string_view name) const
{
    // Before the first load() or parse() there are no slots, and slot_of() needs at least one.
    if (slots_.empty())
        return nullptr;
    uint32_t held = slots_[slot_of(name, hash_of(name))].entry;
    return held == 0 ? nullptr : &entries_[held - 1];
}

}  // namespace lightbar
