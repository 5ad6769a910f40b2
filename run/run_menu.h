// One run of a menu, however the user is reached: on this terminal
// (interactive), from standard input (scripted), or as a caller on a
// connection (served); what a run is asked to do.  The parts are put
// together in one place, run/run_assembly.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/run_end.h"
#include "remote/connection.h"
#include "screenmodel/terminal_fit.h"
#include "session/session_keys.h"

namespace lightbar::serve {
class FirstBytesGuard;
}

namespace lightbar::run {

// Opens a run's configuration on the host before anything is drawn; false,
// with `error` set, when it cannot be.
using ConfigOpener = std::function<bool(HostServices& host, std::string& error)>;

// What runs the menu: the plug-in linked into this program (the default),
// or the DOS image in the emulated x86 host.
struct Engine {
    std::string image;  // empty: the linked plug-in
};

// How a caller's run ended, for a host that serves many callers and logs
// each call itself (`lightbar serve`'s listener): why the session stopped
// (none: the menu ended it) and the keystrokes handed back.
struct ServedEnd {
    session::SessionEnd reason = session::SessionEnd::none;
    std::string keys;
};

// A caller on a connection.
struct ServeOptions {
    bool telnet = false;     // standard input and output are a telnet connection
    bool ssh = false;        // standard input and output are an SSH connection
    std::vector<std::string> host_keys;  // the SSH host keys
    std::string ssh_users;   // SSH users and crypt(3) hashes; "": anyone may log in
    double login_timeout = 30;           // seconds an SSH caller has to log in
    bool web = false;        // standard input and output are a browser's connection
    std::string web_origin;  // the origins a WebSocket is accepted from, comma-separated; "": the page's host
    std::string door32;      // a drop file names the connection
    bool console = false;    // the controlling terminal is the sysop's console
    std::string result;      // where the keystrokes handed back go
    double write_timeout = 30;           // seconds a blocked write may last
    std::optional<double> idle_timeout;  // seconds without a key; 0: none
    ServedEnd* ended = nullptr;          // when set: told how the run ended
    // When set and holding a time: the call's end, as its time limit puts
    // it (read again at the caller's arrival, when it is set anew).
    const std::optional<std::chrono::steady_clock::time_point>* call_ends = nullptr;
    // When set, the run is prepared before its caller arrives: it is made
    // up to the first key poll with what it sends kept back (the wire's
    // bytes), then this is called with those, and returns in the caller's
    // own process with the caller's connection as standard input and
    // output, and how many of the bytes kept back were already sent to the
    // caller; the rest is sent, and the idle time counts, from then on.
    // `raw`: the same bytes as the menu sent them, before the wire's encoding.
    std::function<size_t(std::string_view kept, std::string_view raw)> caller_arrives;
    // When set, the call's own protocol session, which lasts from the
    // caller's arrival to the end of the call across its runs (an SSH
    // connection, a browser's WebSocket): opened, and ended, by its owner,
    // never by a run.  Read again at the caller's arrival: a run prepared
    // before the caller came speaks it from then on.
    remote::ProtocolSession* call_session = nullptr;
    remote::Protocol call_protocol = remote::Protocol::telnet;  // what call_session speaks
    // When set: the caller's first bytes go through it (a caller of the
    // listener who may send no PROXY header).
    serve::FirstBytesGuard* first_bytes = nullptr;
};

// What a script asks of a run besides the menu itself.
struct ScriptOptions {
    std::string keys;            // the keys from this file ("-": standard input), no terminal needed
    std::string print = "key";   // the answer: "key" (the keystrokes), "text" or "number" of the item
    bool no_size_check = false;  // draw on a terminal smaller than the menus need
    const char* tty_needed_by = "--tty";  // what messages name as wanting the terminal
    // Drawn before the plug-in's first paint, and kept for repaints (a title).
    std::string before_paint;
    // The cells the menus reach, when the command knows them; otherwise
    // they are measured from the menus loaded.
    std::optional<screenmodel::CellSize> needed;
    // The text --print text answers for item ITEM of menu MENU; none: the
    // item's text as loaded, without its padding.
    std::function<std::string(int menu, int item)> item_text;
    // The answer as one line: nothing at all for a cancel (Escape, Ctrl+C),
    // any other answer that is not empty followed by a newline.
    bool answer_line = false;
};

struct RunOptions {
    std::string config;
    ConfigOpener open;   // how the configuration is opened; none: read the file `config`
    std::string screen;  // scripted: the terminal output; otherwise a copy of it
    bool in_place = false;
    std::string background;  // an ANSI art file drawn before the first paint (not into `screen`)
    bool tty = false;    // the controlling terminal even when standard input is no terminal
    std::string charset = "raw";  // of the item texts: what the terminal is sent
    Engine engine;
    bool hotkeys_only = false;  // typed characters the menu does not act on are dropped
    bool drop_ctrl_s = false;   // with hotkeys_only: Ctrl+S is dropped too
    ServeOptions serve;  // --telnet, --web, --door32: a caller on a connection
    ScriptOptions script;
};

bool serving(const ServeOptions& options);
// The usage error of a value out of range or of options that exclude each
// other, or "".
std::string misused_option(const ServeOptions& options);

// Runs the menu; the exit status (run/exit_status.h).
int run_menu(const RunOptions& options);

}  // namespace lightbar::run
