// Runs the plug-in image in the emulated host with a configuration given as
// text and a script of polls, recording what the native tests record.
#pragma once

#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "recording_host.h"

namespace lightbar::testing {

struct ImageRecord : RunRecord {
    ImageRun run;
    ContractChecks checks;
};

const std::string& image_path();

ImageRecord run_image_menu(const std::string& config_text, std::vector<ScriptStep> steps, RunOptions options = {});

}  // namespace lightbar::testing
