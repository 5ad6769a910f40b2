// The lightbar binary as the fault tests run it: a small menu, and the
// binary run as a child with its streams captured.
#pragma once

#include <string>
#include <vector>

#include "run/exit_status.h"
#include "tests/faults/fault_support.h"
#include "tests/support/files.h"

namespace lightbar::faults {

// One menu of two items, hotkeys A and B.
inline const std::string menu_config =
    "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\n"
    "menu1items=2\nmenu1_A=Alpha\nkey1_A=A\nmenu1_B=Beta\nkey1_B=B\n";

inline ChildOptions input(std::string bytes, double time_limit = 60)
{
    ChildOptions options;
    options.input = std::move(bytes);
    options.time_limit = time_limit;
    return options;
}

inline ChildResult run_lightbar(std::vector<std::string> arguments, const ChildOptions& options = {})
{
    arguments.insert(arguments.begin(), LIGHTBAR_BINARY);
    ChildOptions with = options;
    // Under the sanitizers, freed memory is held back for a while to catch
    // late uses; that is the checker's memory, not the program's.
    with.environment.push_back("ASAN_OPTIONS=quarantine_size_mb=0");
    return run_child(arguments, with);
}

using testing::read_file;

}  // namespace lightbar::faults
