#include "platform/host_services.h"

#include <cstdio>

namespace lightbar {

std::string visible(std::string_view bytes)
{
    std::string out;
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

const ConfigFile* HostServices::config(const std::string& path, std::string* error)
{
    auto it = configs_.find(path);
    if (it == configs_.end()) {
        auto file = std::make_unique<ConfigFile>();
        std::string reason;
        if (!file->load(path, reason)) {
            file.reset();
            if (error)
                *error = reason;
        }
        it = configs_.emplace(path, std::move(file)).first;
    } else if (!it->second && error) {
        *error = "cannot be read";
    }
    return it->second.get();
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

bool HostServices::open_config(const std::string& path, std::string& error)
{
    configs_.erase(path);  // read afresh
    const ConfigFile* file = config(path, &error);
    return file && !refuse_too_large(*file, error);
}

bool HostServices::open_config_bytes(const std::string& name, std::string_view bytes, std::string& error)
{
    auto file = std::make_unique<ConfigFile>();
    file->parse(bytes);
    bool refused = refuse_too_large(*file, error);
    configs_[name] = std::move(file);
    return !refused;
}

void HostServices::use_config(const std::string& name, const ConfigFile& file)
{
    configs_[name] = std::make_unique<ConfigFile>(file);
}

int16_t HostServices::print(std::string_view format, FormatArguments& arguments)
{
    std::string text = format_text(format, arguments);
    log([&] { return "print \"" + visible(text) + "\""; });
    output_.write(text);
    return 0;
}

std::string HostServices::format(std::string_view format, FormatArguments& arguments)
{
    std::string text = format_text(format, arguments);
    log([&] { return "format \"" + visible(text) + "\""; });
    return text;
}

int16_t HostServices::parse_int(std::string_view text)
{
    int16_t value = lightbar::parse_int(text);
    log([&] { return "parse_int \"" + visible(text) + "\" -> " + std::to_string(value); });
    return value;
}

int16_t HostServices::install_hook(int16_t kind, uint64_t handler, uint16_t data_segment)
{
    hooks_.push_back({kind, handler, data_segment});
    log([&] { return "install_hook " + std::to_string(kind); });
    return 0;
}

int16_t HostServices::poll_key()
{
    ++polls_;
    output_.flush();  // the user sees everything before the host waits
    Poll poll = keys_.poll();
    if (poll.hang_up) {
        log([] { return std::string("hang_up"); });
        if (hang_up)
            hang_up();
        return 0;
    }
    if (poll.console_key != 0) {
        // The console's key goes to the newest handler of its kind, as the
        // host's own console would deliver it, while the poll is under way.
        for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
            if (it->kind != 6 || !call_hook)
                continue;
            int16_t taken = call_hook(*it, static_cast<int16_t>(poll.console_key));
            log([&] {
                char entry[48];
                std::snprintf(entry, sizeof entry, "console 0x%04X -> %d", poll.console_key, taken);
                return std::string(entry);
            });
            break;
        }
    }
    if (poll.character == 0) {
        // Runs of empty polls are logged as one entry with a count.
        if (log_ && empty_polls_logged_ > 0) {
            log_->back() = "poll 0 x" + std::to_string(++empty_polls_logged_);
        } else {
            log([] { return std::string("poll 0 x1"); });
            empty_polls_logged_ = 1;
        }
        return 0;
    }
    log([&] { return "poll " + std::to_string(poll.character); });
    return poll.character;
}

std::string HostServices::read_config(const std::string& file, std::string_view key, int16_t most)
{
    const ConfigFile* config_file = config(file, nullptr);
    const ConfigEntry* entry = config_file ? config_file->find(key) : nullptr;
    std::string value;
    if (entry && most > 0) {
        value = entry->value.substr(0, static_cast<size_t>(most));
        value = value.substr(0, value.find('\0'));
    }
    log([&] { return "read_config \"" + visible(key) + "\" " + std::to_string(most) + " -> \"" + visible(value) + "\""; });
    return value;
}

void HostServices::store_keystroke(uint8_t character, uint8_t scan_code)
{
    bool stored = keyboard_.store(character, scan_code);
    log([&] {
        char entry[48];
        std::snprintf(entry, sizeof entry, "keystroke 0x%02X%02X%s", scan_code, character, stored ? "" : " lost");
        return std::string(entry);
    });
}

}  // namespace lightbar
