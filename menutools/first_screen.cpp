/*
 * Runs the plug-in once on a configuration, with keys that hang up at the first poll, and gathers
 * what that run wrote, called and stored into a FirstScreen. The paint_first_screen overloads
 * differ in where the configuration comes from and whether the output is also passed on; all of
 * them go through run().
 */
#include "menutools/first_screen.h"

#include <algorithm>

#include "platform/scripted_keys.h"

namespace lightbar::menutools {
namespace {

// Appends each write to the kept string before passing it on. With a null inner output the bytes
// are only kept.
class KeepingOutput : public Output {
public:
    KeepingOutput(Output* inner, std::string& kept) : inner_(inner), kept_(kept) {}
    void write(std::string_view bytes) override
    {
        kept_.append(bytes);
        if (inner_)
            inner_->write(bytes);
    }
    void flush() override
    {
        if (inner_)
            inner_->flush();
    }

private:
    Output* inner_;
    std::string& kept_;
};

// How the host of a run gets its configuration; false, with the error set,
// stops the run before it starts.
using OpenConfig = std::function<bool(HostServices& host, std::string& error)>;

bool run(const std::string& path, const OpenConfig& open, Output* inner, FirstScreen& screen, std::string& error,
         const BeforePaint& before_paint)
{
    // Cleared first, so a run that stops early leaves an empty screen and not the facts of an
    // earlier one.
    screen = FirstScreen{};
    KeepingOutput output(inner, screen.bytes);
    ScriptedKeys keys({}, 0);  // hang up at the first poll: after the first paint
    HostServices host(output, keys);
    if (!open(host, error))
        return false;
    // Called once the configuration is open but before the plug-in starts, so a refusal here comes
    // before any output.
    if (before_paint && !before_paint(error))
        return false;
    host.record_calls(&screen.calls);
    // Must come before the run, so that the snapshot taken afterwards holds nothing from a
    // previous one.
    reset_plugin_state();
    // argv needs writable characters, hence the copy of the const path.
    std::string name = path;
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    screen.end = run_plugin(host, 2, argv);
    output.flush();
    PluginSnapshot plugin = plugin_snapshot();
    screen.table = plugin.table;
    screen.colours = plugin.colours;
    screen.selection = plugin.selection;
    screen.reads = reads_in(screen.calls);
    return true;
}

}  // namespace

std::vector<KeyRead> reads_in(const std::vector<ServiceCall>& calls)
{
    std::vector<KeyRead> reads;
    for (const ServiceCall& call : calls) {
        if (call.kind == ServiceKind::read_config) {
            reads.push_back({call.text, call.argument, call.value});
        } else if (call.kind == ServiceKind::parse_int && !call.value.empty()) {
            // The record names the read whose value it took: the newest read of that key.
            auto read = std::find_if(reads.rbegin(), reads.rend(), [&](const KeyRead& r) { return r.key == call.value; });
            // A conversion that names a key with no recorded read is passed over.
            if (read != reads.rend()) {
                read->converted = true;
                read->number = static_cast<int16_t>(call.result);
            }
        }
    }
    return reads;
}

OpenConfig read_file(const std::string& path)
{
    return [path](HostServices& host, std::string& error) { return host.open_config(path, error); };
}

bool paint_first_screen(const std::string& path, Output& output, FirstScreen& screen, std::string& error,
                        const BeforePaint& before_paint)
{
    return run(path, read_file(path), &output, screen, error, before_paint);
}

bool paint_first_screen(const std::string& path, FirstScreen& screen, std::string& error)
{
    return run(path, read_file(path), nullptr, screen, error, {});
}

void paint_first_screen(const std::string& path, const ConfigFile& file, FirstScreen& screen)
{
    // Stays empty: this way of opening always succeeds and there is no before-paint step, so run()
    // cannot fail here.
    std::string unused;
    OpenConfig taken = [&](HostServices& host, std::string&) {
        host.use_config(path, file);
        return true;
    };
    run(path, taken, nullptr, screen, unused, {});
}

}  // namespace lightbar::menutools
