/*
 * Plays a scripted menu run on the DOS image by giving run_on_host a callback that loads the image
 * into an EmulatedMachine and runs it there.
 */
#include "image_runner.h"

namespace lightbar::testing {

const std::string& image_path()
{
    static const std::string path = LIGHTBAR_IMAGE_PATH;
    return path;
}

ImageRecord run_image_menu(const std::string& config_text, std::vector<ScriptStep> steps, RunOptions options)
{
    ImageRecord record;
    RunRecord recorded = run_on_host(config_text, std::move(steps), options,
                                     [&](HostServices& host, int argc, char** argv) {
                                         EmulatedMachine machine(host);
                                         std::string error;
                                         if (!machine.load(image_path(), error)) {
                                             // A failed load is reported as a fault, so callers
                                             // have one flag and one message to check.
                                             record.run.fault = true;
                                             record.run.message = error;
                                         } else {
                                             record.run = machine.run(argc, argv);
                                         }
                                         record.checks = machine.checks();
                                         return record.run.end;
                                     });
    // Assigns the RunRecord base alone; run and checks, already set by the callback, stay as they
    // are.
    static_cast<RunRecord&>(record) = recorded;
    return record;
}

}  // namespace lightbar::testing
