/*
 * Joins the plug-in's global service functions to one HostServices in the same process.
 * run_plugin() or a ScopedHost sets active_host, and the service functions forward to it; those
 * that print or format wrap their values in a TypedArguments. kit_exit and a hang-up jump back to
 * the setjmp in run_plugin(), which puts the previous host back and reports how the run ended. A
 * host must be bound before a service is called, and kit_exit belongs inside a run.
 */
#include "platform/linked_plugin.h"

#include <csetjmp>
#include <cstring>

#include "driver/driver.h"
#include "host/services.h"
#include "menu/menu_table.h"

namespace lightbar {
namespace {

HostServices* active_host = nullptr;
std::jmp_buf run_exit;  // the entry's frame: kit_exit and a hang-up return here

// Neither may be 0: setjmp returns 0 on the direct call, which run_plugin takes as the start of
// the run.
enum { JUMP_EXIT = 1, JUMP_HANG_UP = 2 };

// The plug-in holds no resources and runs no destructors, so leaving its
// frames with longjmp abandons nothing but stack, as the DOS kit does.
[[noreturn]] void leave_run(int how) { std::longjmp(run_exit, how); }

// The values of one call's conversions, in the order the format takes them.
class TypedArguments : public FormatArguments {
public:
    explicit TypedArguments(const char* text = nullptr) : text_(text) {}
    TypedArguments(int16_t first, int16_t second, int count) : ints_{first, second}, int_count_(count) {}
    // Values past the count read as 0, so a format with more conversions than arguments never
    // reads beyond ints_.
    int16_t next_int() override { return next_int_ < int_count_ ? ints_[next_int_++] : 0; }
    std::string next_text() override { return std::string(next_view()); }
    std::string_view next_view() override
    {
        const char* text = text_;
        // The text is handed out once; a second %s gets an empty one.
        text_ = nullptr;
        return text ? text : "";
    }

private:
    const char* text_ = nullptr;
    int16_t ints_[2] = {0, 0};
    int int_count_ = 0;
    int next_int_ = 0;
};

HostServices& host() { return *active_host; }

void bind(HostServices& services)
{
    active_host = &services;
    // Works for handlers stored by host_install_hook, which made the number from a HookHandler.
    services.call_hook = [](const InstalledHook& hook, int16_t key) {
        return reinterpret_cast<HookHandler>(hook.handler)(key);
    };
}

}  // namespace

// previous_ is taken before bind() overwrites active_host, so nested bindings undo in reverse
// order.
ScopedHost::ScopedHost(HostServices& services) : previous_(active_host) { bind(services); }

ScopedHost::~ScopedHost() { active_host = previous_; }

void reset_plugin_state()
{
    std::memset(&menu_table, 0, sizeof menu_table);
    std::memset(&colours, 0, sizeof colours);
    std::memset(&selection, 0, sizeof selection);
    std::memset(&pending_key, 0, sizeof pending_key);
}

PluginSnapshot plugin_snapshot() { return {menu_table, colours, selection}; }

PluginSnapshot load_plugin_menus(HostServices& services, const std::string& config)
{
    ScopedHost bound(services);
    reset_plugin_state();
    std::string name = config;
    load_menu_table(name.c_str());
    return plugin_snapshot();
}

RunEnd run_plugin(HostServices& services, int argc, char** argv)
{
    HostServices* previous = active_host;
    bind(services);
    services.hang_up = [] { leave_run(JUMP_HANG_UP); };
    // Set before setjmp and not changed until after the jump: a local changed in between would
    // have an indeterminate value after longjmp. The same holds for previous.
    RunEnd end = RunEnd::returned;
    int jumped = setjmp(run_exit);
    if (jumped == 0)
        menu_main(static_cast<int16_t>(argc), argv);
    else
        end = jumped == JUMP_EXIT ? RunEnd::exited : RunEnd::hung_up;
    active_host = previous;
    return end;
}

}  // namespace lightbar

using lightbar::host;
using lightbar::TypedArguments;

int16_t host_print(const char* format)
{
    TypedArguments none;
    return host().print(format, none);
}

int16_t host_print(const char* format, const char* text)
{
    TypedArguments arguments(text);
    return host().print(format, arguments);
}

int16_t host_format(char* buffer, const char* format, int16_t value)
{
    TypedArguments arguments(value, 0, 1);
    host().format_into(buffer, format, arguments);
    return 0;
}

int16_t host_format(char* buffer, const char* format, int16_t first, int16_t second)
{
    TypedArguments arguments(first, second, 2);
    host().format_into(buffer, format, arguments);
    return 0;
}

int16_t host_parse_int(const char* text) { return host().parse_int(text); }

int16_t host_install_hook(int16_t kind, HookHandler handler, uint16_t data_segment)
{
    return host().install_hook(kind, reinterpret_cast<uint64_t>(handler), data_segment);
}

int16_t host_poll_key() { return host().poll_key(); }

int16_t host_read_config(ConfigName file, const char* key, char* buffer, int16_t most)
{
    // A null file is passed on as an empty name, since a string_view must not be built from a null
    // pointer.
    host().read_config_into(file ? file : "", key, buffer, most);
    return 0;
}

void kit_exit() { lightbar::leave_run(lightbar::JUMP_EXIT); }

void bios_store_keystroke(uint8_t character, uint8_t scan_code)
{
    host().store_keystroke(character, scan_code);
}
