// Where the program's own lines go (errors, a served run's end line): one
// rule for every served run and listener.  Standard error, unless that is
// the caller's connection itself (an inetd-style listener hands the socket
// on as descriptors 0, 1 and 2) or closed (or open for reading only): then the system log, as one
// datagram per line in the traditional syslog form, on the socket that
// LIGHTBAR_SYSLOG_SOCKET names (/dev/log without it).  Under systemd
// standard error is the journal already, which is where lines should go.
// In a served run no line holds the run: one that standard error does not
// take within the write timeout, or while a signal ends the run, is dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lightbar::run::diagnostics {

enum class Severity { error = 3, info = 6 };

// From now on, lines go by the rule above for a caller on `connection`
// (-1: standard error is fine whatever it is), and a line waits at most
// `write_timeout` for standard error to take it.
void serve_on(int connection, std::chrono::milliseconds write_timeout);

// In a caller's process of `lightbar serve`: from now on lines go where
// the listener's go (serve/log_sink.h's rule), syslog through
// `syslog_socket` ("": the variable's, else /dev/log).
void follow_listener(const std::string& syslog_socket);

// Writes `line` (one line, already terminal-safe, without its newline) to
// where lines go now.
void write_line(std::string_view line, Severity severity = Severity::error);

// True while lines go to the system log.
bool to_syslog();

}  // namespace lightbar::run::diagnostics
