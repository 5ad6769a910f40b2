// The host's side of the plug-in services, written once and shared by every
// host: the native terminal host, the emulated x86 host and the tests.  Each
// host binds the plug-in's calls to these methods in its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config_reader.h"
#include "platform/keyboard_buffer.h"
#include "platform/text_format.h"

namespace lightbar {

// Where the plug-in's terminal output goes.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::string_view bytes) = 0;
    // Called before the host waits for the user: what was written must show.
    virtual void flush() {}
};

// One answer of the key poll.
struct Poll {
    uint8_t character = 0;     // 0: no character waiting
    uint16_t console_key = 0;  // a key struck on the host's console, handed to the kind-6 handler first
    bool hang_up = false;      // the user is gone: the run ends
};

// Where the user's keys come from.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual Poll poll() = 0;
};

// A handler installed with the hook service.  `handler` is the host's own
// handle for it (a function pointer natively, a far address in the emulator).
struct InstalledHook {
    int16_t kind = 0;
    uint64_t handler = 0;
    uint16_t data_segment = 0;
};

// The services as the call records name them.
enum class ServiceKind : uint8_t {
    print,         // text: the bytes sent
    format,        // text: the bytes written into the plug-in's buffer
    parse_int,     // text: the text read; value: the key of the read that handed that text back just before
                   // (empty for any other text); result: the number
    install_hook,  // argument: the kind
    poll,          // result: the character, 0 for none; repeats: a run of empty polls
    console,       // argument: the key struck on the console; result: the handler's answer
    hang_up,       // the user went away during a poll
    read_config,   // text: the key; argument: the most characters; value: what was handed back
    keystroke,     // argument: scan code << 8 | character; result: 1 stored, 0 lost (buffer full)
};

// One service call, as the host served it.  Recorded only while a record
// is asked for.
struct ServiceCall {
    ServiceKind kind = ServiceKind::poll;
    std::string text;
    std::string value;
    int32_t argument = 0;
    int32_t result = 0;
    int64_t repeats = 1;  // identical calls in a row recorded as one (empty polls)

    static ServiceCall of(ServiceKind kind, std::string text = {}, std::string value = {}, int32_t argument = 0,
                          int32_t result = 0, int64_t repeats = 1)
    {
        ServiceCall call;
        call.kind = kind;
        call.text = std::move(text);
        call.value = std::move(value);
        call.argument = argument;
        call.result = result;
        call.repeats = repeats;
        return call;
    }

    bool operator==(const ServiceCall& other) const
    {
        return kind == other.kind && text == other.text && value == other.value && argument == other.argument &&
               result == other.result && repeats == other.repeats;
    }
};

// A call for a person to read, one line: `read_config "menux1" 5 -> "10"`,
// `poll 0 x12`, `keystroke 0x1C0D lost`, ...
std::string describe(const ServiceCall& call);

class HostServices {
public:
    HostServices(Output& output, KeySource& keys) : output_(output), keys_(keys) {}
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // How this host enters a handler: set by each binding.
    std::function<int16_t(const InstalledHook&, int16_t key)> call_hook;
    // How this host ends a run on a hang-up: set by each binding.  The
    // native binding does not return from it.
    std::function<void()> hang_up;
    // Called once, at the first key poll, once all drawn so far has been
    // flushed and before any key is read: where a session prepared before
    // its user arrived waits for the user.
    std::function<void()> at_first_poll;

    // Every service call, in order, from now on (null: no longer).
    void record_calls(std::vector<ServiceCall>* calls) { calls_ = calls; }
    // The same, each call as describe() writes it.
    void record_calls(std::vector<std::string>* log) { log_ = log; }

    // Reads `path` ahead of the run so that a file that cannot be read is
    // reported before anything is drawn; later reads are answered from memory.
    // False, with `error` set, for a file that cannot be read or one past the
    // reader's bounds ("file too large").
    bool open_config(const std::string& path, std::string& error);
    // The same for a configuration already in memory: the plug-in's reads
    // of the file `name` are answered from `bytes`, and no file is opened.
    bool open_config_bytes(const std::string& name, std::string_view bytes, std::string& error);
    // The same for a reading of such bytes already made (a listener parses
    // once what every session serves), shared, not copied: refused alike
    // past the bounds.
    bool open_parsed_config(const std::string& name, std::shared_ptr<const ConfigFile> file, std::string& error);
    // Answers the reads of `name` from a reading made elsewhere, taken as it
    // is, past the reader's bounds too (for tools that report on it).
    void use_config(const std::string& name, const ConfigFile& file);
    // The reading of `name` opened or used above; null when there is none
    // or it could not be read.  Nothing is read here.
    const ConfigFile* opened_config(std::string_view name) const;

    int16_t print(std::string_view format, FormatArguments& arguments);
    std::string format(std::string_view format, FormatArguments& arguments);
    // The formatted text and a zero byte into `buffer`, which the caller
    // made large enough (the plug-in's buffers pass no size).
    void format_into(char* buffer, std::string_view format, FormatArguments& arguments);
    int16_t parse_int(std::string_view text);
    int16_t install_hook(int16_t kind, uint64_t handler, uint16_t data_segment);
    int16_t poll_key();
    // The value of `key` cut to `most` characters, and at a zero byte; the
    // empty text for a missing key or a file that cannot be read.
    std::string read_config(std::string_view file, std::string_view key, int16_t most);
    // The same value and a zero byte into `buffer` (most + 1 bytes), with
    // nothing allocated.
    void read_config_into(std::string_view file, std::string_view key, char* buffer, int16_t most);
    void store_keystroke(uint8_t character, uint8_t scan_code);

    KeyboardBuffer& keyboard() { return keyboard_; }
    const std::vector<InstalledHook>& hooks() const { return hooks_; }
    int64_t polls() const { return polls_; }

private:
    // Records one call: `make` builds it only while calls are recorded, so
    // that the key loop pays nothing for the record otherwise.
    template <class Make>
    void record(Make make)
    {
        if (!calls_ && !log_) {
            empty_polls_ = 0;
            return;
        }
        add(make());
    }
    void add(ServiceCall call);
    bool recording() const { return calls_ || log_; }
    // Notes a read while calls are recorded, for the record of a number
    // service call on its value.
    void note_read(std::string_view key, std::string_view value);
    const ConfigFile* config(std::string_view path, std::string* error);
    void forget(const std::string& name);
    std::string_view value_of(std::string_view file, std::string_view key, int16_t most);

    Output& output_;
    KeySource& keys_;
    KeyboardBuffer keyboard_;
    std::vector<InstalledHook> hooks_;
    // By name; null: could not be read.
    using Configs = std::map<std::string, std::shared_ptr<const ConfigFile>, std::less<>>;
    Configs configs_;
    Configs::iterator last_ = configs_.end();  // the last one found
    std::string text_;  // print's formatted bytes, kept for its room
    std::vector<ServiceCall>* calls_ = nullptr;
    std::vector<std::string>* log_ = nullptr;
    int64_t polls_ = 0;
    int64_t empty_polls_ = 0;  // the recorded empty polls just before
    // The last read while recording, until a number service call takes its value.
    std::string last_read_key_;
    std::string last_read_value_;
};

// A text with control characters and bytes 128-255 written as \xHH, for logs and messages.
std::string visible(std::string_view bytes);

}  // namespace lightbar
