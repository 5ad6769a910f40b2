// How a served call ended, and the one line both hosts log for it:
//   198.18.0.7 port 40312 node 3: chosen "a", 12.345 s
//   "ada" node 1: hung up, 0.502 s
// `lightbar serve` writes it for each caller; `lightbar run --telnet` and
// `--door32` end with it on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lightbar::calls {

// How a call ended.  A session finds the first seven; the listener finds
// the rest.  The values travel between processes as one byte.
enum class Ending : uint8_t {
    chosen = 1,      // the caller handed a key back (an item's hotkey or another)
    cancelled,       // the caller left the menu (Esc, Ctrl+C, a quit key)
    hung_up,         // the caller closed the connection
    write_timeout,   // the caller stopped reading
    idle,            // no key from the caller for the idle limit, or the caller's time is up
    protocol_error,  // the caller's bytes broke the protocol
    signal,          // the session was ended by a signal
    busy,            // every line, or every line one address may hold, was taken
    refused,         // the PROXY header was missing, malformed or not allowed
    failed,          // the session failed (the image faulted, ...) or ended without saying how
};
constexpr Ending LAST_ENDING = Ending::failed;

// "chosen", "cancelled", "hung up", ...: the ending's words in a log line.
const char* ending_name(Ending ending);

// How a call ended, with what the line adds: the keys handed back (with
// Ending::chosen) or what went wrong ("" for nothing more).
struct CallEnd {
    Ending ending = Ending::hung_up;
    std::string detail;
    std::string note;  // what else went wrong in the call ("result not written: ..."), "" for nothing
};

// "SIGTERM", or "signal 99" for a number without a name.
std::string signal_name(int signo);

// Who the call was with, as the line names them.
struct Party {
    std::string address;           // "198.18.0.7", "a local socket", or the drop file's alias in quotes
    std::optional<uint16_t> port;  // none: no port part
    std::optional<int> node;       // none: no node part; 0: "node -" (a caller refused before a line)
};

// The line for a call that ended with `ending` after `seconds`: `detail`
// is the key handed back (chosen, in quotes) or what went
// wrong (in brackets, "" for nothing), `note` what else went wrong (in the
// brackets too); all of it made safe to show.
std::string call_line(const Party& party, Ending ending, const std::string& detail, double seconds,
                      const std::string& note = {});

}  // namespace lightbar::calls
