// One caller's whole call under `lightbar serve`, in the caller's own
// process: the menu served on the connection from the configuration's bytes
// read once in the listener (the file is not read again), a choice handed to the sysop's
// command and the menu shown again, or the call ended; the keys handed back
// kept in a file of the call's own; and the ending the listener logs.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/config_reader.h"
#include "remote/ssh_session.h"
#include "remote/web.h"
#include "run/run_menu.h"
#include "serve/listener.h"

namespace lightbar::run {

// The command's exit status that ends the call.
constexpr int HANG_UP_STATUS = 100;

struct CallOptions {
    std::string config;           // the configuration's name, as the menu is told it
    std::string charset = "raw";  // of the item texts
    std::string background;       // an ANSI art file drawn before the first paint
    bool any_key = false;         // every typed key reaches the menu (a stray one is a choice)
    bool hotkeys_only = false;    // said outright: what is done anyway unless any_key
    double write_timeout = 30;
    std::optional<double> idle_timeout;
    std::string on_choice;   // run by /bin/sh after each choice; "": a choice ends the call
    std::string door_mode = "pty";       // pty: a terminal of its own; socket: the connection itself
    bool pause_after = false;            // a door's last screen stays until the caller's next key
    std::vector<std::string> pass_env;   // the listener's variables a door gets too
    std::optional<double> time_limit;    // minutes a call may last, menu and doors; none: no limit
    std::string quit_keys;   // hotkeys whose choice ends the call as a cancel
    std::string result_dir;  // "": none; else one file per call with the keys handed back
    std::string control_dir;  // "": none; else the directory of the listener's control socket, hidden from doors
    std::string syslog_socket;  // the listener's: where the call's own lines go when syslog is the place
    const remote::SshServer* ssh = nullptr;  // what SSH callers are answered with (host keys, users)
    double login_timeout = 30;               // seconds an SSH caller has to log in
    const remote::WebSetup* web = nullptr;   // the page browsers are sent, and whose WebSocket is taken
};

// The name of a call's result file, from when the call began (UTC), its
// node and its peer: 20261222T120301Z-node3-127.0.0.1-40312
std::string result_file_name(std::time_t start, const serve::Caller& caller);

// The whole call on `connection`, which becomes standard input and output.
// A run that fails ends the process with the run's exit status, after its
// message on standard error.  With `next`, the call is prepared before its
// caller arrives: `connection` stands in until the menu's first key poll,
// where `next` returns, in the caller's own process, the caller's
// connection and who is calling.
calls::CallEnd serve_call(int connection, const serve::Caller& caller, const serve::Configuration& config,
                          const CallOptions& options, const serve::NextCaller& next = {});

}  // namespace lightbar::run
