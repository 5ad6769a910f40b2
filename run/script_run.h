// The parts of a run that a script sees: where its keys come from, whether
// the terminal is big enough for the menus, and the answer it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "run/run_menu.h"
#include "terminal/outputs.h"

namespace lightbar::run {

// The descriptor the keys of a run without a terminal are read from:
// standard input, or the file --keys names, opened into `file`.  -1 after
// one line on standard error when that file cannot be opened.
int scripted_keys_fd(const ScriptOptions& script, terminal::OwnedFd& file);

// Whether the menus of the configuration `host` holds fit the terminal on
// `terminal_fd`; false after one line on standard error ("the menus need
// 62 × 8; this terminal is 40 × 10").  A terminal that does not tell its
// size fits.  Asked at the run's first key poll, once the engine has loaded
// its menus and before its paint reaches the terminal.
bool menus_fit_terminal(const RunOptions& options, HostServices& host, int terminal_fd);

// What the run hands the script for `keystrokes`: the keystrokes
// themselves (--print key), or the text or number of the item they chose,
// empty when they chose none; nothing added to any of them.
std::string answer_of(const RunOptions& options, HostServices& host, const std::vector<uint16_t>& keystrokes);

}  // namespace lightbar::run
