// The one line every served run ends with, by run/diagnostics.h's rule:
// who the caller was, how the run ended and how long it lasted, e.g.
// "lightbar: caller 127.0.0.1 port 40522: chosen "b" after 3.2 seconds".
// Endings that share an exit status (every hang-up is 3) are told apart
// here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/link.h"
#include "session/session_keys.h"

namespace lightbar::run {

// The caller as the line names them: the drop file's alias and node, or
// the connection's far end ("127.0.0.1 port 40522", "a local socket").
std::string caller_name(const remote::Link& link);

// How the run ended: by its exit status, why the session ended (for a
// hang-up) and the keystrokes handed back.
std::string ending_text(int status, session::SessionEnd reason, const std::vector<uint16_t>& keys);
// Ended by the caught signal `signo`.
std::string signal_ending(int signo);

// Writes the end line; `started`: when the run began.
void write_end_line(const std::string& caller, const std::string& ending, session::Clock::time_point started);

}  // namespace lightbar::run
