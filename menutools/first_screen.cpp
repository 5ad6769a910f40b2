#include "menutools/first_screen.h"

#include <cstdlib>
#include <cstring>

#include "platform/scripted_keys.h"

namespace lightbar::menutools {
namespace {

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

// Undoes visible(): \xHH back to its byte.
std::string unescaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(std::string(text.substr(i + 2, 2)).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text between the first pair of double quotes after `from`.
std::string_view quoted(std::string_view entry, size_t from, size_t* end)
{
    size_t open = entry.find('"', from);
    size_t close = open == std::string_view::npos ? open : entry.find('"', open + 1);
    if (close == std::string_view::npos) {
        *end = entry.size();
        return {};
    }
    *end = close + 1;
    return entry.substr(open + 1, close - open - 1);
}

// How the host of a run gets its configuration; false, with the error set,
// stops the run before it starts.
using OpenConfig = std::function<bool(HostServices& host, std::string& error)>;

bool run(const std::string& path, const OpenConfig& open, Output* inner, FirstScreen& screen, std::string& error,
         const BeforePaint& before_paint)
{
    screen = FirstScreen{};
    KeepingOutput output(inner, screen.bytes);
    ScriptedKeys keys({}, 0);  // hang up at the first poll: after the first paint
    HostServices host(output, keys);
    if (!open(host, error))
        return false;
    if (before_paint && !before_paint(error))
        return false;
    host.record_calls(&screen.calls);
    reset_plugin_state();
    std::string name = path;
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    screen.end = run_plugin(host, 2, argv);
    output.flush();
    screen.table = menu_table;
    screen.colours = colours;
    screen.selection = selection;
    screen.reads = reads_in(screen.calls);
    return true;
}

}  // namespace

std::vector<KeyRead> reads_in(const std::vector<std::string>& calls)
{
    // Entries look like:  read_config "menux1" 5 -> "10"
    //                     parse_int "10" -> 10
    std::vector<KeyRead> reads;
    for (const std::string& entry : calls) {
        std::string_view view(entry);
        if (view.rfind("read_config ", 0) == 0) {
            KeyRead read;
            size_t end = 0;
            read.key = unescaped(quoted(view, 0, &end));
            read.most = std::atoi(entry.c_str() + end);
            // The value runs to the closing quote at the very end; it may
            // hold quotes of its own.
            size_t arrow = view.find(" -> \"", end);
            if (arrow != std::string_view::npos && view.size() >= arrow + 6)
                read.value = unescaped(view.substr(arrow + 5, view.size() - arrow - 6));
            reads.push_back(std::move(read));
        } else if (view.rfind("parse_int ", 0) == 0 && !reads.empty()) {
            size_t arrow = view.rfind(" -> ");
            if (arrow != std::string_view::npos) {
                reads.back().converted = true;
                reads.back().number = static_cast<int16_t>(std::atoi(entry.c_str() + arrow + 4));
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
    std::string unused;
    OpenConfig taken = [&](HostServices& host, std::string&) {
        host.use_config(path, file);
        return true;
    };
    run(path, taken, nullptr, screen, unused, {});
}

}  // namespace lightbar::menutools
