#include "edit/config_changes.h"

#include <map>
#include <set>

#include "menu/config_writer.h"
#include "platform/config_reader.h"

namespace lightbar::edit {
namespace {

struct Line {
    std::string body;  // without its line end
    std::string end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> lines_of(const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        size_t body_end = newline > start && text[newline - 1] == '\r' ? newline - 1 : newline;
        lines.push_back({text.substr(start, body_end - start), text.substr(body_end, newline + 1 - body_end)});
        start = newline + 1;
    }
    return lines;
}

// The line end the file uses: that of its first line, LF for a file without one.
std::string line_end_of(const std::vector<Line>& lines)
{
    for (const Line& line : lines)
        if (!line.end.empty())
            return line.end;
    return "\n";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A text the reader would not give back unquoted as it is.
bool needs_quotes(const std::string& value)
{
    if (value.empty())
        return false;
    if (is_blank(value.front()) || is_blank(value.back()) || value.front() == '"')
        return true;
    for (char c : value) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            return true;
    }
    return false;
}

std::string written_value(const KeyValue& key, bool was_quoted)
{
    if (key.text && (was_quoted || needs_quotes(key.value)))
        return config_writer::quoted_value(key.value);
    return key.value;
}

// `body` with the value after its '=' replaced, the spacing around it kept.
std::string with_value(const std::string& body, const std::string& value)
{
    size_t equals = body.find('=');
    if (equals == std::string::npos)
        return body;
    size_t start = equals + 1;
    while (start < body.size() && is_blank(body[start]))
        ++start;
    size_t end = body.size();
    while (end > start && is_blank(body[end - 1]))
        --end;
    std::string before = body.substr(0, start);
    if (start == body.size() && start == equals + 1 && !value.empty())
        before += ' ';
    return before + value + body.substr(end);
}

}  // namespace

std::string changed_file(const std::string& text, const Layout& before, const Layout& after)
{
    if (before == after)
        return text;
    ConfigFile file;
    file.parse(text);
    std::vector<Line> lines = lines_of(text);
    std::string line_end = line_end_of(lines);

    std::map<std::string, std::string> old_values;
    for (const KeyValue& key : key_values(before))
        old_values[key.key] = key.value;
    std::vector<KeyValue> wanted = key_values(after);
    std::set<std::string> wanted_names;
    for (const KeyValue& key : wanted)
        wanted_names.insert(key.key);

    // The lines of each menu's keys in the file, before or after: where a new key of that menu goes.
    std::map<int, int> last_line_of_menu;
    std::map<std::string, int> menu_of_key;
    for (const KeyValue& key : key_values(before))
        menu_of_key[lower_case(key.key)] = key.menu;
    for (const KeyValue& key : wanted)
        menu_of_key[lower_case(key.key)] = key.menu;
    for (const ConfigEntry& entry : file.entries()) {
        auto known = menu_of_key.find(lower_case(entry.name));
        if (known != menu_of_key.end() && known->second > 0)
            last_line_of_menu[known->second] = std::max(last_line_of_menu[known->second], entry.line);
    }

    std::map<int, std::vector<std::string>> added_after;  // line number (0: the end) -> new lines
    for (const KeyValue& key : wanted) {
        auto old = old_values.find(key.key);
        if (old != old_values.end() && old->second == key.value)
            continue;
        const ConfigEntry* entry = file.find(key.key);
        if (entry && entry->line >= 1 && entry->line <= static_cast<int>(lines.size())) {
            Line& line = lines[entry->line - 1];
            line.body = with_value(line.body, written_value(key, entry->quoted));
            continue;
        }
        auto anchor = last_line_of_menu.find(key.menu);
        int after_line = anchor != last_line_of_menu.end() ? anchor->second : 0;
        added_after[after_line].push_back(key.key + " = " + written_value(key, false));
    }

    // Keys that loaded something before and load nothing now go, every
    // occurrence of them, so that no later duplicate takes their place.
    std::set<int> removed;
    for (const auto& [name, value] : old_values) {
        if (wanted_names.count(name))
            continue;
        for (const ConfigEntry& entry : file.entries())
            if (lower_case(entry.name) == lower_case(name))
                removed.insert(entry.line);
    }

    std::string out;
    auto add_lines = [&](const std::vector<std::string>& added) {
        for (const std::string& line : added)
            out += line + line_end;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        int number = static_cast<int>(i) + 1;
        if (!removed.count(number)) {
            out += lines[i].body;
            out += lines[i].end;
            if (lines[i].end.empty() && (added_after.count(number) || (i + 1 == lines.size() && added_after.count(0))))
                out += line_end;
        }
        auto added = added_after.find(number);
        if (added != added_after.end())
            add_lines(added->second);
    }
    auto at_end = added_after.find(0);
    if (at_end != added_after.end())
        add_lines(at_end->second);
    return out;
}

}  // namespace lightbar::edit
