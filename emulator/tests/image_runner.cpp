/*
 * Runs the plug-in image once in the emulator on a scripted session and gathers what the run left
 * behind into one ImageRecord. The configuration goes through a temporary file, keys come from the
 * script, and screen bytes collect in memory. A failed load is recorded as a fault with its
 * message, so callers check one place.
 */
#include "image_runner.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace lightbar::testing {
namespace {

class RecordingOutput : public Output {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string bytes_;
};

}  // namespace

const std::string& image_path()
{
    static const std::string path = LIGHTBAR_IMAGE_PATH;
    return path;
}

ImageRecord run_image_menu(const std::string& config_text, std::vector<ScriptStep> steps, RunOptions options)
{
    char path[] = "/tmp/lightbar-image-test-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the machine runs.
    std::ofstream(path, std::ios::binary) << config_text;

    RecordingOutput output;
    ScriptedKeys keys(std::move(steps), options.idle_polls);
    HostServices host(output, keys);
    for (size_t i = 0; i < options.keystrokes_waiting; ++i)
        host.keyboard().store('.', 0);
    ImageRecord record;
    host.record_calls(&record.calls);
    char program[] = "lightbar";
    char* argv[] = {program, path, nullptr};
    EmulatedMachine machine(host);
    std::string error;
    if (!machine.load(image_path(), error)) {
        record.run.fault = true;
        record.run.message = error;
    } else {
        record.run = machine.run(options.argc, argv);
    }
    record.end = record.run.end;
    record.checks = machine.checks();
    record.screen = output.bytes_;
    // Holds the '.' keystrokes stored before the run as well as those the plug-in placed.
    record.keystrokes = host.keyboard().keys();
    record.steps_used = keys.used();
    record.polls = host.polls();
    std::remove(path);
    return record;
}

}  // namespace lightbar::testing
