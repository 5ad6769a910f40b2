// The ending of a served run and the one line it ends with, by
// run/diagnostics.h's rule, in the words the listener logs for its calls:
//   lightbar: 127.0.0.1 port 40522: chosen "b", 3.201 s
//   lightbar: "ada" node 1: hung up, 0.502 s
#pragma once

#include <string>

#include "calls/ending.h"
#include "remote/link.h"
#include "session/pacing.h"
#include "session/session_keys.h"

namespace lightbar::run {

// The caller as the line names them: the drop file's alias and node, or
// the connection's far end ("127.0.0.1" and its port, "a local socket").
calls::Party caller_party(const remote::Link& link);

// How a run ended, from its exit status (run/exit_status.h), why the
// session stopped (for a hang-up) and the keystrokes handed back: every key
// handed back is chosen, but a lone one in `quit_keys` is a cancel; a run
// that failed is Ending::failed.
calls::CallEnd call_ending(int status, session::SessionEnd reason, const std::string& keys,
                           const std::string& quit_keys = "");

// Writes the end line; `started`: when the run began.
void write_end_line(const calls::Party& caller, const calls::CallEnd& end, session::Clock::time_point started);

}  // namespace lightbar::run
