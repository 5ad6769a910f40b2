// What follows a caller's choice: a door, the sysop's command, started for
// the caller on a terminal of its own and kept apart from everything else
// on the machine.
//
// Each door runs in new user, PID and mount namespaces.  Its first process
// is a small warden of ours: it mounts a /proc of the new PID namespace
// (nothing outside the door is seen there, so no other caller's process,
// the listener nor the prepared process can be signalled, traced or read),
// a devpts of its own (no other caller's terminal), and empty file systems
// over the temporary directories and the result directory, with the call's
// own directory bound back in; then it starts `/bin/sh -c COMMAND` in a
// session of its own, with the pseudo-terminal as its controlling terminal,
// default signal actions and an empty mask, under a uid that is not root in
// the namespace, so that the command keeps no capability to undo a mount.
// When the command ends, or the call does, the warden sends every process
// of the door SIGHUP and, after a short grace, ends: the kernel kills what
// is left with the PID namespace, including what left the command's session
// with setsid.
//
// The caller's process relays between the caller's connection and the
// pseudo-terminal's master through the call's protocol session (telnet:
// CR NUL and CR LF to CR, IAC doubled; SSH: the channel's data; the web:
// WebSocket messages), gives the terminal the window size the client tells
// (the door gets SIGWINCH) and TERM the terminal type, and keeps the call's
// limits while the door runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lightbar::remote {
class ProtocolSession;
}

namespace lightbar::door {

using Clock = std::chrono::steady_clock;

enum class Mode {
    pty,     // the door has a pseudo-terminal; the caller's process relays
    socket,  // the door is handed the connection and speaks telnet itself (telnet callers only)
};

struct DoorOptions {
    std::string command;                 // run by /bin/sh -c
    Mode mode = Mode::pty;
    bool pause_after = false;            // the door's last screen stays until the caller's next key
    std::vector<std::string> pass_env;   // variables of the listener's environment passed on
    std::vector<std::string> hidden;     // directories the door sees empty (the result directory)
    std::chrono::milliseconds write_timeout{30000};
    std::optional<double> idle_seconds;  // no key for that long ends the call; none: never
    std::optional<Clock::time_point> time_up;  // the call's end, when it has a time limit
    // How often the call's protocol session is ticked (a WebSocket's ping),
    // as it is in the menu; none: never.
    std::optional<std::chrono::milliseconds> tick_every;
};

// Who chose what, for the door's environment and drop file.
struct Chooser {
    std::string key;
    std::string peer;
    int node = 0;
    std::string user;  // the caller's name where the transport gives one
};

enum class Outcome {
    exited,          // the door ended; the call goes on
    hung_up,         // the caller closed the connection, or ended the session within the protocol
    idle,            // no key for the idle limit
    time_up,         // the call's time limit passed
    signal,          // an ending signal reached the caller's process
    write_timeout,   // the caller stopped reading
    protocol_error,  // the caller broke the protocol
    failed,          // the door could not be started
};

struct DoorEnd {
    Outcome outcome = Outcome::failed;
    int status = -1;  // with exited: the command's exit status, 128 + N for signal N;
                      // with signal: the signal
};

// Ends the caller's process by `signo`, as a call that a signal ended in
// the menu ends (the listener logs the signal), once the call is put away.
[[noreturn]] void end_by_signal(int signo);

// Whether doors can be kept apart here, as this user: a process started in
// new user, PID and mount namespaces that mounts its own /proc.  False with
// `error` saying why.
bool isolation_available(std::string& error);

// One call's doors: its directory (HOME and the drop file, only this call
// can reach it, removed with the object) and what the caller's client told
// of its terminal.
class Call {
public:
    Call() = default;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Runs a door for `chooser` on the connection `in`/`out`, through
    // `session`, the call's protocol session (none: a telnet caller, with
    // a session made for the door); returns when it has ended, or when the
    // call has.  A door in socket mode is refused (Outcome::failed) with a
    // session that is not telnet's.
    DoorEnd run(const DoorOptions& options, const Chooser& chooser, int in, int out,
                remote::ProtocolSession* session = nullptr);
    // Removes the call's directory now (as the destructor does), for a
    // process about to end without unwinding.
    void put_away();

private:
    bool make_directory(std::string& error);

    std::string directory_;
    std::string terminal_type_;
    int columns_ = 80, rows_ = 24;
    bool asked_ = false;  // the client was asked for its window and terminal once in the call
};

// What a command gets as its environment, "NAME=value" each.
std::vector<std::string> door_environment(const DoorOptions& options, const Chooser& chooser,
                                          const std::string& terminal_type, const std::string& home,
                                          const std::string& drop_file);

}  // namespace lightbar::door
