// The messages of the lightbar command line, on standard error (a served
// run's go by run/diagnostics.h's rule): always one line, "lightbar: ...", with every byte of outside text (a file name, a key,
// a value, a library's message) made terminal-safe on the way.
#pragma once

#include <string>
#include <string_view>

namespace lightbar::run {

// "lightbar: MESSAGE".
void complain(std::string_view message);
// "lightbar: NAME: REASON".
void complain(std::string_view name, std::string_view reason);

// Flushes standard output; when that or an earlier write to it failed,
// says so ("lightbar: standard output: No space left on device") and
// returns false.  The reason is errno as the failed write left it: clear
// errno before writing.
bool standard_output_written();

}  // namespace lightbar::run
