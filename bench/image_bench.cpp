// Figures of the plug-in image in the emulated host: emulated instructions
// per first paint of a 9 x 23 configuration and per move, the image's size
// on disk and the memory it needs once loaded.
//
//   image-bench IMAGE [CONFIG]
//
// CONFIG, when given, is where the 9 x 23 configuration is written and left.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "emulator/emulated_host.h"
#include "image/image_layout.h"
#include "platform/scripted_keys.h"
#include "tests/support/files.h"

using namespace lightbar;

namespace {

std::string grid_config(int menus, int items)
{
    std::string text = "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=" + std::to_string(menus) + "\n";
    for (int m = 1; m <= menus; ++m) {
        std::string d = std::to_string(m);
        text += "menux" + d + "=" + std::to_string(9 * (m - 1) + 1) + "\nmenuy" + d + "=2\nmenu" + d +
                "items=" + std::to_string(items) + "\n";
        for (int j = 1; j <= items; ++j) {
            char letter = (char)('A' + j - 1);
            text += "menu" + d + "_" + letter + "=Item " + d + letter + "\nkey" + d + "_" + letter + "=" + letter + "\n";
        }
    }
    return text;
}

// Notes the machine's instruction count at every poll and at the first write.
struct Probe : Output, KeySource {
    ScriptedKeys script;
    EmulatedMachine* machine = nullptr;
    std::vector<uint64_t> at_poll;
    uint64_t at_first_write = 0;
    explicit Probe(std::vector<ScriptStep> steps) : script(std::move(steps), 0) {}
    void write(std::string_view) override
    {
        if (!at_first_write)
            at_first_write = machine->instructions();
    }
    Poll poll() override
    {
        at_poll.push_back(machine->instructions());
        return script.poll();
    }
};

struct Measured {
    uint64_t load = 0, paint = 0;
    std::vector<uint64_t> per_key;  // instructions from the poll of a key to the next key's first poll
};

void load_or_stop(EmulatedMachine& machine, const std::string& image)
{
    std::string error;
    if (!machine.load(image, error)) {
        std::fprintf(stderr, "image-bench: %s\n", error.c_str());
        std::exit(1);
    }
}

// One run on `config`; a fault ends the bench.
void run_or_stop(EmulatedMachine& machine, const std::string& config)
{
    char program[] = "lightbar";
    std::vector<char> name(config.begin(), config.end());
    name.push_back('\0');
    char* argv[] = {program, name.data(), nullptr};
    ImageRun run = machine.run(2, argv);
    if (run.fault) {
        std::fprintf(stderr, "image-bench: %s\n", run.message.c_str());
        std::exit(1);
    }
}

Measured measure(const std::string& image, const std::string& config, const std::string& keys, size_t polls_per_key)
{
    Probe probe(typed(keys));
    HostServices host(probe, probe);
    EmulatedMachine machine(host);
    probe.machine = &machine;
    load_or_stop(machine, image);
    run_or_stop(machine, config);
    Measured m;
    m.load = probe.at_first_write;
    m.paint = probe.at_poll.at(0) - probe.at_first_write;
    for (size_t i = polls_per_key; i + polls_per_key - 1 < probe.at_poll.size() && i < keys.size(); i += polls_per_key)
        m.per_key.push_back(probe.at_poll[i] - probe.at_poll[i - polls_per_key]);
    return m;
}

class NoOutput : public Output {
public:
    void write(std::string_view) override {}
};

// The deepest the host's stack goes in a run that makes every move, decodes
// an arrow sent as ESC [ B and takes a console key: the stack is filled with
// a pattern before the run and searched for the lowest changed byte after,
// once with each of two patterns.  It holds the host's arguments and return
// address, the kit's frame, the plug-in's calls and a service's marshalling.
size_t deepest_stack(const std::string& image, const std::string& config)
{
    size_t deepest = 0;
    for (uint8_t pattern : {0xA5, 0x5A}) {
        std::vector<ScriptStep> steps = typed("2864\x1b[B");
        steps.push_back(ScriptStep{0, 0x5000});
        for (const ScriptStep& step : typed("\r"))
            steps.push_back(step);
        NoOutput output;
        ScriptedKeys keys(steps, 0);
        HostServices host(output, keys);
        EmulatedMachine machine(host);
        load_or_stop(machine, image);
        const uint16_t top = EmulatedMachine::HOST_SP;
        machine.write(EmulatedMachine::HOST_SS, 0, std::vector<uint8_t>(top, pattern));
        run_or_stop(machine, config);
        const std::vector<uint8_t> after = machine.read(EmulatedMachine::HOST_SS, 0, top);
        const auto lowest = std::find_if(after.begin(), after.end(), [&](uint8_t b) { return b != pattern; });
        deepest = std::max(deepest, static_cast<size_t>(after.end() - lowest));
    }
    return deepest;
}

uint64_t median(std::vector<uint64_t> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: image-bench IMAGE [CONFIG]\n");
        return 2;
    }
    const std::string image = argv[1];
    std::string temporary = lightbar::testing::temporary_directory() + "/lightbar-bench-XXXXXX";
    if (argc == 2) {
        int fd = mkstemp(temporary.data());
        if (fd < 0)
            return 1;
        close(fd);
    }
    const std::string path = argc == 3 ? argv[2] : temporary;
    std::ofstream(path) << grid_config(9, 23);

    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    MzImage mz;
    std::string error;
    if (!parse_mz(file, mz, error)) {
        std::fprintf(stderr, "image-bench: %s\n", error.c_str());
        return 1;
    }
    const size_t loaded = mz.load.size() + mz.header.min_extra_paragraphs * 16u;
    std::printf("image file size:           %zu bytes (budget 8192)\n", file.size());
    std::printf("loaded footprint:          %zu bytes (load image %zu + extra memory %u; budget 20480)\n", loaded,
                mz.load.size(), mz.header.min_extra_paragraphs * 16u);

    // The image's own stack lies behind the uninitialised data, up to SP.
    const size_t own_stack = mz.header.sp - (image_layout::bss_end + 1u) / 2u * 2u;
    std::printf("the image's own stack:     %zu bytes\n", own_stack);
    std::printf("deepest stack of a run:    %zu bytes (every move, ESC [ B and a console key)\n",
                deepest_stack(image, path));

    Measured paint = measure(image, path, "", 1);
    std::printf("configuration read, 9x23:  %llu instructions\n", (unsigned long long)paint.load);
    std::printf("first paint, 9x23:         %llu instructions\n", (unsigned long long)paint.paint);

    const struct {
        const char* name;
        std::string key;
        size_t polls;
    } moves[] = {
        {"down (2)", "2", 1}, {"up (8)", "8", 1}, {"right (6)", "6", 1}, {"left (4)", "4", 1},
        {"down arrow (ESC [ B)", "\x1b[B", 3},
    };
    for (const auto& move : moves) {
        std::string keys;
        for (int i = 0; i < 101; ++i)
            keys += move.key;
        Measured m = measure(image, path, keys, move.polls);
        std::printf("per move, %-22s %llu instructions (median of %zu)\n", (std::string(move.name) + ":").c_str(),
                    (unsigned long long)median(m.per_key), m.per_key.size());
    }
    if (argc == 2)
        std::remove(path.c_str());
    return 0;
}
