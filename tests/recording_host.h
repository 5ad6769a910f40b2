// A host for unit tests that records every byte sent, every service call
// and every keystroke stored, with the configuration given as text.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"

namespace lightbar::testing {

struct RunRecord {
    RunEnd end = RunEnd::returned;
    std::string screen;              // every byte the plug-in sent
    std::vector<uint16_t> keystrokes;  // scan code << 8 | character
    std::vector<ServiceCall> calls;  // every service call, in order
    size_t steps_used = 0;
    int64_t polls = 0;
};

struct RunOptions {
    int argc = 2;
    long idle_polls = 2000;           // "no key" answers after the script, before the hang-up
    size_t keystrokes_waiting = 0;    // keystrokes already in the keyboard buffer
    bool fresh_image = true;          // plug-in data as just loaded; false keeps the last run's
};

// Writes `config_text` to a fresh file and runs the plug-in with it as
// element 1 of the argument vector.
RunRecord run_menu(const std::string& config_text, std::vector<ScriptStep> steps, RunOptions options = {});

// How a test runs the menu on a host: the native plug-in, or an image in the emulator.
using HostRunner = std::function<RunEnd(HostServices&, int argc, char** argv)>;

// The same recording set-up around any runner.
RunRecord run_on_host(const std::string& config_text, std::vector<ScriptStep> steps, const RunOptions& options,
                      const HostRunner& runner);

// A step on which a key is struck on the host's console (and no character arrives).
inline ScriptStep console(uint16_t key) { return {0, key}; }

// Scripts joined end to end.
inline std::vector<ScriptStep> operator+(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<ScriptStep> operator+(std::vector<ScriptStep> a, ScriptStep b)
{
    a.push_back(b);
    return a;
}

// `count` polls that find nothing.
inline std::vector<ScriptStep> empty_polls(size_t count) { return std::vector<ScriptStep>(count); }

// Configuration text of `menus` menus with `items` items each: menu m at
// column 20*(m-1)+1, item j text "Item mX", hotkey the item letter (see
// config_writer::grid).
std::string grid_config(int menus, int items);

// Only the calls of one kind.
std::vector<ServiceCall> calls_of(const std::vector<ServiceCall>& calls, ServiceKind kind);

// The key names the plug-in read, in order.
std::vector<std::string> keys_read(const std::vector<ServiceCall>& calls);

// Only the calls whose description starts with `prefix`: for the emulator's
// tests, which still compare descriptions.
std::vector<std::string> calls_starting(const std::vector<std::string>& calls, const std::string& prefix);
std::vector<std::string> calls_starting(const std::vector<ServiceCall>& calls, const std::string& prefix);

}  // namespace lightbar::testing

namespace lightbar {

// A call as a failed comparison shows it.
inline void PrintTo(const ServiceCall& call, std::ostream* out) { *out << describe(call); }

}  // namespace lightbar
