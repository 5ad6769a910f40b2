/*
 * Runs the menu, or whatever runner is passed in, against a host whose keys are scripted and whose
 * output is kept in memory, and returns what happened as one record. run_menu supplies the native
 * plug-in as the runner; run_on_host does the set-up, the run and the collecting, in that order.
 * The other functions build a configuration text or narrow a finished call list down for a test to
 * compare.
 */
#include "recording_host.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "menu/config_writer.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::testing {
namespace {

class RecordingOutput : public Output {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

}  // namespace

RunRecord run_on_host(const std::string& config_text, std::vector<ScriptStep> steps, const RunOptions& options,
                      const HostRunner& runner)
{
    TempFile config(config_text);
    const std::string& path = config.path();
    RecordingOutput output;
    ScriptedKeys keys(std::move(steps), options.idle_polls);
    HostServices host(output, keys);
    // Stored before the runner starts, so the run begins with these keystrokes already waiting.
    for (size_t i = 0; i < options.keystrokes_waiting; ++i)
        host.keyboard().store('.', 0);
    RunRecord record;
    // The host records through this pointer, so the record has to exist before the run and outlive
    // it.
    host.record_calls(&record.calls);
    char program[] = "lightbar";
    // argv needs writable, NUL-terminated strings, hence a copy of the path; argv points into it,
    // so it must not be resized afterwards.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char* argv[] = {program, name.data(), nullptr};
    record.end = runner(host, options.argc, argv);
    record.screen = output.bytes_;
    record.keystrokes = host.keyboard().keys();
    record.steps_used = keys.used();
    record.polls = host.polls();
    return record;
}

RunRecord run_menu(const std::string& config_text, std::vector<ScriptStep> steps, RunOptions options)
{
    return run_on_host(config_text, std::move(steps), options, [&](HostServices& host, int argc, char** argv) {
        // Without the reset, the plug-in starts with the data an earlier run in this process left.
        if (options.fresh_image)
            reset_plugin_state();
        return run_plugin(host, argc, argv);
    });
}

std::string grid_config(int menus, int items) { return config_writer::grid(menus, items).text(); }

std::vector<ServiceCall> calls_of(const std::vector<ServiceCall>& calls, ServiceKind kind)
{
    std::vector<ServiceCall> out;
    for (const ServiceCall& call : calls)
        if (call.kind == kind)
            out.push_back(call);
    return out;
}

std::vector<std::string> keys_read(const std::vector<ServiceCall>& calls)
{
    std::vector<std::string> keys;
    for (const ServiceCall& call : calls_of(calls, ServiceKind::read_config))
        keys.push_back(call.text);
    return keys;
}

std::vector<std::string> calls_starting(const std::vector<std::string>& calls, const std::string& prefix)
{
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, so this is a prefix test; an empty prefix
    // keeps every call.
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

std::vector<std::string> calls_starting(const std::vector<ServiceCall>& calls, const std::string& prefix)
{
    std::vector<std::string> described;
    for (const ServiceCall& call : calls)
        described.push_back(describe(call));
    return calls_starting(described, prefix);
}

}  // namespace lightbar::testing
