/*
 * Answers a plug-in's service calls: formatted text, number parsing, hooks, key polls, keystrokes
 * and configuration reads. Readings of configuration files are kept by name in configs_, failures
 * included, and value_of() serves the reads from there. While calls are recorded, each service
 * hands record() a function that builds its record, and add() folds runs of empty polls into one.
 * A read also leaves its key and value behind, so that the record of a number parsed next can name
 * where its text came from.
 */
#include "platform/host_services.h"

#include <cstdio>

#include "host/services.h"

namespace lightbar {

// A backslash is written \x5C, so it cannot be taken for the start of an escape; ESC gives \x1B.
std::string visible(std::string_view bytes)
{
    std::string out;
    // Unsigned, or a byte such as 0xE4 could turn into a negative int and print as FFFFFFE4.
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string describe(const ServiceCall& call)
{
    char entry[48];
    switch (call.kind) {
    case ServiceKind::print: return "print \"" + visible(call.text) + "\"";
    case ServiceKind::format: return "format \"" + visible(call.text) + "\"";
    case ServiceKind::parse_int:
        return "parse_int \"" + visible(call.text) + "\"" + (call.value.empty() ? "" : " of " + visible(call.value)) +
               " -> " + std::to_string(call.result);
    case ServiceKind::install_hook: return "install_hook " + std::to_string(call.argument);
    case ServiceKind::poll:
        if (call.result != 0)
            return "poll " + std::to_string(call.result);
        return "poll 0 x" + std::to_string(call.repeats);
    case ServiceKind::console:
        std::snprintf(entry, sizeof entry, "console 0x%04X -> %d", static_cast<unsigned>(call.argument & 0xFFFF),
                      static_cast<int>(call.result));
        return entry;
    case ServiceKind::hang_up: return "hang_up";
    case ServiceKind::read_config:
        return "read_config \"" + visible(call.text) + "\" " + std::to_string(call.argument) + " -> \"" +
               visible(call.value) + "\"";
    case ServiceKind::keystroke:
        std::snprintf(entry, sizeof entry, "keystroke 0x%04X%s", static_cast<unsigned>(call.argument & 0xFFFF),
                      call.result ? "" : " lost");
        return entry;
    }
    return "";
}

void HostServices::add(ServiceCall call)
{
    // A run of empty polls is one record that counts them.
    bool empty_poll = call.kind == ServiceKind::poll && call.result == 0;
    // Three empty polls in a row make one record: the first is appended with repeats 1, the next
    // two set it to 2 and 3. Another kind of call, or a poll that brings a character, puts
    // empty_polls_ back to 0 and ends the run.
    bool merged = empty_poll && empty_polls_ > 0;
    empty_polls_ = empty_poll ? empty_polls_ + 1 : 0;
    call.repeats = empty_poll ? empty_polls_ : 1;
    if (calls_) {
        if (merged)
            calls_->back().repeats = call.repeats;
        else
            calls_->push_back(call);
    }
    if (log_) {
        if (merged)
            log_->back() = describe(call);
        else
            log_->push_back(describe(call));
    }
}

void HostServices::note_read(std::string_view key, std::string_view value)
{
    if (!recording())
        return;
    last_read_key_.assign(key);
    last_read_value_.assign(value);
}

// Loads a path on its first use and keeps the outcome. A failure is kept as null and not tried
// again until forget(), so `error` gives the system's reason the first time and "cannot be read"
// after that.
const ConfigFile* HostServices::config(std::string_view path, std::string* error)
{
    // Every read of a run names the same file: the last one found answers
    // at the cost of one comparison.
    if (last_ != configs_.end() && last_->first == path && (last_->second || !error))
        return last_->second.get();
    auto it = configs_.find(path);
    if (it == configs_.end()) {
        auto file = std::make_unique<ConfigFile>();
        std::string reason;
        if (!file->load(std::string(path), reason)) {
            file.reset();
            if (error)
                *error = reason;
        }
        it = configs_.emplace(std::string(path), std::move(file)).first;
    } else if (!it->second && error) {
        *error = "cannot be read";
    }
    last_ = it;
    return it->second.get();
}

const ConfigFile* HostServices::opened_config(std::string_view name) const
{
    auto it = configs_.find(name);
    return it == configs_.end() ? nullptr : it->second.get();
}

namespace {

// A reading past the reader's bounds is refused whole: a menu made from
// part of a file is not the menu its writer meant.
bool refuse_too_large(const ConfigFile& file, std::string& error)
{
    if (!file.too_large())
        return false;
    error = "file too large";
    return true;
}

}  // namespace

void HostServices::forget(const std::string& name)
{
    // Reset first, as erase() would leave last_ pointing at a removed element. Pointers and views
    // into the erased reading end with it, unless another owner shares it.
    last_ = configs_.end();
    configs_.erase(name);
}

// A reading past the bounds is refused but stays in configs_, where opened_config() finds it.
bool HostServices::open_config(const std::string& path, std::string& error)
{
    forget(path);  // read afresh
    const ConfigFile* file = config(path, &error);
    return file && !refuse_too_large(*file, error);
}

bool HostServices::open_config_bytes(const std::string& name, std::string_view bytes, std::string& error)
{
    auto file = std::make_unique<ConfigFile>();
    file->parse(bytes);
    // Asked before the move, which leaves `file` null. forget() must come before emplace(), which
    // does not replace an existing name.
    bool refused = refuse_too_large(*file, error);
    forget(name);
    configs_.emplace(name, std::move(file));
    return !refused;
}

bool HostServices::open_parsed_config(const std::string& name, std::shared_ptr<const ConfigFile> file,
                                      std::string& error)
{
    bool refused = refuse_too_large(*file, error);
    forget(name);
    configs_.emplace(name, std::move(file));
    return !refused;
}

void HostServices::use_config(const std::string& name, const ConfigFile& file)
{
    forget(name);
    configs_.emplace(name, std::make_unique<ConfigFile>(file));
}

int16_t HostServices::print(std::string_view format, FormatArguments& arguments)
{
    GrowingSink sink{text_};
    EngineArguments values(arguments);
    text_engine::format_text(text_engine::SpanText{format.data(), format.size()}, values, sink);
    std::string_view text(text_.data(), sink.length);
    record([&] { return ServiceCall::of(ServiceKind::print, std::string(text)); });
    output_.write(text);
    return 0;
}

std::string HostServices::format(std::string_view format, FormatArguments& arguments)
{
    std::string text = format_text(format, arguments);
    record([&] { return ServiceCall::of(ServiceKind::format, text); });
    return text;
}

void HostServices::format_into(char* buffer, std::string_view format, FormatArguments& arguments)
{
    BufferSink sink{buffer};
    EngineArguments values(arguments);
    text_engine::format_text(text_engine::SpanText{format.data(), format.size()}, values, sink);
    record([&] { return ServiceCall::of(ServiceKind::format, std::string(buffer, sink.at)); });
    *sink.at = '\0';
}

int16_t HostServices::parse_int(std::string_view text)
{
    int16_t value = text_engine::parse_int(text_engine::SpanText{text.data(), text.size()});
    // After a read of menux1 hands back "10", parsing "10" is recorded with menux1 as its value.
    // The key is cleared whether or not the text matched, so one read explains one number at most.
    record([&] {
        // The plug-in reads a number as a read of the key and the number
        // service on the value handed back.
        std::string of = !last_read_key_.empty() && text == last_read_value_ ? last_read_key_ : std::string();
        last_read_key_.clear();
        return ServiceCall::of(ServiceKind::parse_int, std::string(text), of, 0, value);
    });
    return value;
}

int16_t HostServices::install_hook(int16_t kind, uint64_t handler, uint16_t data_segment)
{
    // Handlers of one kind pile up; poll_key() searches from the end, so the last installed wins.
    hooks_.push_back({kind, handler, data_segment});
    record([&] { return ServiceCall::of(ServiceKind::install_hook, {}, {}, kind); });
    return 0;
}

int16_t HostServices::poll_key()
{
    ++polls_;
    output_.flush();  // the user sees everything before the host waits
    if (at_first_poll) {
        // Moved out and emptied before the call, so it runs once even if it polls for a key
        // itself.
        std::function<void()> arrive = std::move(at_first_poll);
        at_first_poll = nullptr;
        arrive();
    }
    Poll poll = keys_.poll();
    if (poll.hang_up) {
        // Recorded first, since hang_up() may not return. If it does, the plug-in is told that no
        // character waits.
        record([] { return ServiceCall::of(ServiceKind::hang_up); });
        if (hang_up)
            hang_up();
        return 0;
    }
    if (poll.console_key != 0) {
        // The console's key goes to the newest handler of its kind, as the
        // host's own console would deliver it, while the poll is under way.
        for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
            if (it->kind != HOOK_CONSOLE_KEY || !call_hook)
                continue;
            // One handler is asked, whatever it answers, and the character of the same poll is
            // still returned. The record follows the call, so services the handler uses are
            // recorded before it.
            int16_t taken = call_hook(*it, static_cast<int16_t>(poll.console_key));
            record([&] { return ServiceCall::of(ServiceKind::console, {}, {}, poll.console_key, taken); });
            break;
        }
    }
    record([&] { return ServiceCall::of(ServiceKind::poll, {}, {}, 0, poll.character); });
    return poll.character;
}

// The view points into the kept reading and ends when that is forgotten. A missing key, an
// unreadable file and an empty value look alike.
std::string_view HostServices::value_of(std::string_view file, std::string_view key, int16_t most)
{
    const ConfigFile* config_file = config(file, nullptr);
    const ConfigEntry* entry = config_file ? config_file->find(key) : nullptr;
    // Tested before the cast below, where a negative count would become a huge size.
    if (!entry || most <= 0)
        return {};
    std::string_view value = std::string_view(entry->value).substr(0, static_cast<size_t>(most));
    // An escape such as \x00 can put a zero byte in a value: `"ab\x00cd"` with `most` 4 is first
    // cut to four bytes, then to ab.
    return value.substr(0, value.find('\0'));
}

std::string HostServices::read_config(std::string_view file, std::string_view key, int16_t most)
{
    std::string value(value_of(file, key, most));
    note_read(key, value);
    record([&] { return ServiceCall::of(ServiceKind::read_config, std::string(key), value, most); });
    return value;
}

void HostServices::read_config_into(std::string_view file, std::string_view key, char* buffer, int16_t most)
{
    std::string_view value = value_of(file, key, most);
    // copy() adds no zero byte. At most `most` bytes go in and one more ends them; even with
    // `most` 0 or less, buffer[0] is written.
    value.copy(buffer, value.size());
    buffer[value.size()] = '\0';
    note_read(key, value);
    record([&] { return ServiceCall::of(ServiceKind::read_config, std::string(key), std::string(value), most); });
}

void HostServices::store_keystroke(uint8_t character, uint8_t scan_code)
{
    // A lost keystroke is recorded too, with result 0. Scan code 0x1C and character 0x0D give the
    // argument 0x1C0D.
    bool stored = keyboard_.store(character, scan_code);
    record([&] { return ServiceCall::of(ServiceKind::keystroke, {}, {}, scan_code << 8 | character, stored); });
}

}  // namespace lightbar
