// One run of the lightbar binary given keys, in either mode: on a pipe
// (closed after the keys: a scripted run), or on a terminal once the menu
// has painted `painted` there (an interactive run).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace lightbar::testing {

struct KeyedRun : ChildResult {
    bool painted = true;  // false: the terminal never showed the menu
};

inline KeyedRun run_with_keys(const std::vector<std::string>& args, ChildProcess::Input input,
                              const std::string& keys, const std::string& painted)
{
    KeyedRun run;
    ChildProcess child(args, input);
    if (input == ChildProcess::Input::terminal)
        run.painted = child.collect_until([&] { return child.screen().find(painted) != std::string::npos; },
                                          Milliseconds(10000));
    if (run.painted) {
        child.send(keys);
        if (input == ChildProcess::Input::pipe)
            child.close_input();
    }
    static_cast<ChildResult&>(run) = finish(child);
    return run;
}

}  // namespace lightbar::testing
