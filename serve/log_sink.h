// Where the listener's lines go: standard error, unless standard error is a
// connection (a connected socket, as when an inetd-style listener hands the
// caller's socket over as every standard stream) or closed; then syslog.
// Under systemd's journal (JOURNAL_STREAM set) standard error is the
// journal's own stream, so it stays.  A syslog socket other than /dev/log
// can be named (LIGHTBAR_SYSLOG_SOCKET, or the listener's option), so that
// tests never write to the machine's log.  A line to syslog never blocks
// the listener (one the log cannot take at once is lost); standard error is
// written as it is.
#pragma once

#include <string>

namespace lightbar::serve {

inline constexpr const char* SYSLOG_SOCKET_VARIABLE = "LIGHTBAR_SYSLOG_SOCKET";

// The rule above, for every process of the listener and its callers: true
// when lines go to syslog rather than standard error.
bool lines_go_to_syslog();
// The syslog socket to use: `named` ("": the variable's, else /dev/log).
std::string syslog_socket_path(const std::string& named);

class LogSink {
public:
    // `syslog_socket`: the socket to use when syslog is the place ("": the
    // variable's, else /dev/log).
    explicit LogSink(const std::string& syslog_socket = "");
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Writes one line; `text` is already safe to show and has no line end.
    void line(const std::string& text);
    bool to_syslog() const { return syslog_; }
    // The descriptor this sink holds open of its own (-1: none), which a
    // session's process closes.
    int own_descriptor() const { return socket_; }

private:
    void connect_syslog();

    bool syslog_ = false;
    std::string path_;
    int socket_ = -1;
};

}  // namespace lightbar::serve
