// Served runs end to end: the real lightbar binary with a real connection.
// Through systemd-socket-activate on a loopback port with a client that
// speaks telnet, with Debian's telnet client on a pseudo-terminal, on a
// socket as standard input and output, and on a socket that a DOOR32.SYS
// drop file names, with and without the sysop's console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/telnet_bytes.h"
#include "tests/support/pty_run.h"
#include "tests/support/child_process.h"

namespace lightbar::testing {
namespace {

const std::string BINARY = LIGHTBAR_BINARY;
const std::string SOCKET_ACTIVATE = SOCKET_ACTIVATE_PROGRAM;
const std::string TELNET = TELNET_CLIENT;

// systemd-socket-activate on a free loopback port (set in `port`),
// starting `command` for each connection; null when it did not start.
std::unique_ptr<ChildProcess> listen(const std::vector<std::string>& command, int& port)
{
    std::string error;
    auto listener = socket_activate(SOCKET_ACTIVATE, command, port, error);
    if (!listener)
        ADD_FAILURE() << "systemd-socket-activate: " << error;
    return listener;
}

// A served run of the binary: `connection` becomes its standard input and
// output, or stays open at `at`; `console`: a pseudo-terminal is its
// controlling terminal (and standard input and output when `connection`
// does not take them).
std::unique_ptr<ChildProcess> serve(const std::vector<std::string>& args, int connection, int at = -1,
                                    bool console = false)
{
    ChildSetup setup;
    setup.terminal = console;
    setup.input = setup.output = console ? Stream::terminal : Stream::closed;
    if (connection >= 0 && at < 0)
        setup.handed = {{connection, 0}, {connection, 1}};
    else if (connection >= 0)
        setup.handed = {{connection, at}};
    return std::make_unique<ChildProcess>(args, setup);
}

// What every telnet session sends first: the server echoes, go-ahead is
// suppressed both ways.
const std::string NEGOTIATION = B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03");
// The caller's screen made the menu's: attributes reset, cleared, the
// cursor home and hidden.
const std::string FRAME_OPEN = "\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l";
// ... and left clean: attributes reset, the cursor shown on the line below
// the lowest item (row 24 in the full menu set).
const std::string FRAME_CLOSE = "\x1b[0m\x1b[?25h\x1b[24;1H\r\n";
const std::string OPENING = NEGOTIATION + FRAME_OPEN;
// The plug-in's own last bytes, then the frame.
const std::string CLOSING = "\x1b[0;30m\x1b[40m" + FRAME_CLOSE;
const std::string TIME_UP = FRAME_CLOSE + "Your time is up: the session is closed. Goodbye.\r\n";

// `text` with each run of digits (and dots) that starts right after
// `before` and ends right before `after` written as `as`.
std::string masked(std::string text, const std::string& before, const std::string& after, const std::string& as)
{
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        size_t start = at + before.size(), end = start;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        if (end > start && text.compare(end, after.size(), after) == 0)
            text.replace(start, end - start, as);
    }
    return text;
}

// Standard error with the durations of its end lines written as "T".
std::string timeless(const std::string& err) { return masked(err, ", ", " s\n", "T"); }
// The end line of a served run, its duration written as "T".
std::string end_line(const std::string& caller, const std::string& ending)
{
    return "lightbar: " + caller + ": " + ending + ", T s\n";
}
// The ending of a run that handed `keys` back with `status`.
std::string choice(int status, const std::string& keys)
{
    return status == 0 || status == 5 ? "chosen \"" + keys + "\"" : "cancelled";
}
const std::string LOCAL_SOCKET = "a local socket";
const std::string ADA = "\"ada\" node 1";

// Nine menus of 23 items, the most a configuration holds.  Item L of menu
// M reads "M<m>L" and has the hotkey L in lower case.
std::string full_menu_set()
{
    std::string text = "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 9\n";
    for (int m = 1; m <= 9; ++m) {
        std::string d = std::to_string(m);
        text += "menux" + d + " = " + std::to_string(1 + (m - 1) * 8) + "\nmenuy" + d + " = 2\n";
        text += "menu" + d + "items = 23\n";
        for (char l = 'A'; l <= 'W'; ++l) {
            text += "menu" + d + "_" + l + " = M" + d + l + "\n";
            text += "key" + d + "_" + l + " = " + static_cast<char>(l - 'A' + 'a') + "\n";
        }
    }
    return text;
}

class Served : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        config_ = write("menu.cfg", full_menu_set());
        result_ = dir_ + "/result";
        paint_ = scripted_screen("");
        down_ = scripted_screen("\x1b[B").substr(paint_.size());
        ASSERT_GT(paint_.size(), 4000u);
        ASSERT_FALSE(down_.empty());
    }
    // What a scripted run of the same configuration paints for `keys`.
    std::string scripted_screen(const std::string& keys)
    {
        std::string screen = dir_ + "/scripted.out";
        ChildProcess run({BINARY, "run", config_, "--screen", screen}, ChildProcess::Input::pipe);
        run.send(keys);
        run.close_input();
        run.wait();
        return read_file(screen);
    }
    // Waits for the opening negotiation and the whole first paint.
    void expect_first_paint(Peer& peer)
    {
        size_t want = OPENING.size() + paint_.size();
        ASSERT_TRUE(peer.read_until([want](const std::string& s) { return s.size() >= want; }))
            << "received " << peer.received().size() << " of " << want << " bytes";
        EXPECT_EQ(peer.received().substr(0, want), OPENING + paint_);
    }

    // A door on a socket with the sysop's console (a pseudo-terminal as the
    // controlling terminal), once the caller and the console have the first
    // paint; null when they did not get it.
    std::unique_ptr<ChildProcess> start_with_console(std::unique_ptr<Peer>& caller)
    {
        const int AT = 5;
        std::string path =
            write("DOOR32.SYS", "2\n" + std::to_string(AT) + "\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
        int fds[2];
        socket_pair(fds);
        auto child = serve({BINARY, "run", "--door32", path, config_, "--result", result_, "--console"}, fds[1], AT,
                           true);
        ::close(fds[1]);
        caller = std::make_unique<Peer>(fds[0]);
        size_t want = OPENING.size() + paint_.size();
        if (!caller->read_until([want](const std::string& r) { return r.size() >= want; }) ||
            caller->received() != OPENING + paint_ ||
            !child->collect_until([&] { return child->screen().find(paint_) != std::string::npos; },
                                  Milliseconds(5000)))
            return nullptr;
        return child;
    }

    // After the first paint and keys that make Down: the bar moves, Enter
    // chooses, and the run ends with nothing more sent.
    void expect_down_then_enter(Peer& peer)
    {
        size_t want = OPENING.size() + paint_.size() + down_.size();
        ASSERT_TRUE(peer.read_until([want](const std::string& r) { return r.size() >= want; }));
        peer.send(B("\r\0"));
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), OPENING + paint_ + down_ + CLOSING);
    }

    // A telnet run on a socket, once the caller has the first paint.
    std::unique_ptr<ChildProcess> start_telnet(std::unique_ptr<Peer>& caller)
    {
        int fds[2];
        socket_pair(fds);
        auto child = serve({BINARY, "run", "--telnet", config_, "--result", result_}, fds[1]);
        ::close(fds[1]);
        caller = std::make_unique<Peer>(fds[0]);
        expect_first_paint(*caller);
        return child;
    }

    // The session script of contrib/ behind systemd-socket-activate on
    // config_, once a caller has received as many bytes as `first`; null
    // when the listener did not start or the bytes did not come.
    std::unique_ptr<ChildProcess> call_session_script(const std::string& first, std::unique_ptr<Peer>& caller)
    {
        const std::string script = std::string(LIGHTBAR_SOURCE_DIR) + "/contrib/lightbar-session";
        int port = -1;
        auto listener = listen({"/usr/bin/env", "LIGHTBAR=" + BINARY, "sh", script, "--telnet", config_}, port);
        if (!listener)
            return nullptr;
        caller = std::make_unique<Peer>(connect_loopback(port, Milliseconds(5000)));
        if (!caller->read_until([&](const std::string& r) { return r.size() >= first.size(); })) {
            ADD_FAILURE() << "received " << caller->received().size() << " of " << first.size() << " bytes";
            return nullptr;
        }
        return listener;
    }

    std::string config_, result_, paint_, down_;
};

// The listener's log says the session ended, and with status 0.
void expect_ended_choosing(ChildProcess& listener)
{
    ASSERT_TRUE(listener.collect_until([&] { return listener.err().find("died with code") != std::string::npos; },
                                      Milliseconds(5000)));
    EXPECT_NE(listener.err().find("died with code 0\n"), std::string::npos) << listener.err();
}

// What the session script writes on a cleared screen.
std::string said(const std::string& line)
{
    return "\x1b[0m\x1b[2J\x1b[H" + line + "\r\n";
}

// The session script runs the example menu --in-place, over the line it
// said last: the frame does not clear, and the example's lowest item stands
// on row 6.
const std::string IN_PLACE_OPENING = NEGOTIATION + "\x1b[0m\x1b[?1l\x1b>\x1b[H\x1b[?25l";
const std::string IN_PLACE_FRAME_CLOSE = "\x1b[0m\x1b[?25h\x1b[6;1H\r\n";

TEST_F(Served, ThroughSocketActivationTheFirstPaintArrivesWholeAndDownEnterChooses)
{
    int port = -1;
    auto listener = listen({BINARY, "run", "--telnet", config_, "--result", result_}, port);
    ASSERT_TRUE(listener) << "the listener did not start";
    Peer peer(connect_loopback(port, Milliseconds(5000)));
    expect_first_paint(peer);

    peer.send(B(IAC DO "\x01" IAC DO "\x03" IAC WILL "\x03" "\x1b[B" "\r\0"));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), OPENING + paint_ + down_ + CLOSING);
    expect_ended_choosing(*listener);
    EXPECT_EQ(read_file(result_), "b");
}

TEST_F(Served, TheTelnetClientOnATerminalShowsAndMovesTheMenu)
{
    int port = -1;
    auto listener = listen({BINARY, "run", "--telnet", config_, "--result", result_}, port);
    ASSERT_TRUE(listener) << "the listener did not start";
    PtyRun telnet;
    ASSERT_TRUE(telnet.start({TELNET, "127.0.0.1", std::to_string(port)}, Stdout::terminal));
    // Item 1 of menu 1 (row 2, column 1) highlighted, item 2 plain; the last
    // menu's last item in place.
    auto highlighted = [](const VtermScreen& s, int row) {
        return s.cell(1, row).background == 1 && s.cell(1, row).foreground == 15;
    };
    ASSERT_TRUE(telnet.wait_for([&](const VtermScreen& s) {
        return s.text(1, 2, 3) == "M1A" && highlighted(s, 2) && s.text(65, 24, 3) == "M9W";
    })) << telnet.screen().all_text();
    EXPECT_EQ(telnet.screen().text(1, 3, 3), "M1B");
    EXPECT_FALSE(highlighted(telnet.screen(), 3));

    telnet.send("\x1b[B");
    ASSERT_TRUE(telnet.wait_for([&](const VtermScreen& s) { return highlighted(s, 3) && !highlighted(s, 2); }))
        << telnet.screen().all_text();
    telnet.send("\x1b[B");
    ASSERT_TRUE(telnet.wait_for([&](const VtermScreen& s) { return highlighted(s, 4) && !highlighted(s, 3); }));
    telnet.send("\r");
    ASSERT_TRUE(telnet.wait_exit());
    expect_ended_choosing(*listener);
    EXPECT_EQ(read_file(result_), "c");
}

TEST_F(Served, TheSessionScriptLoopsMenuAndActionUntilTheCallerQuits)
{
    // The example menu: Enter on item 1 hands back "o", which has no action
    // in the script; Up from item 1 is its last item, "q", which ends the session.
    config_ = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";
    std::string paint = scripted_screen("");
    std::string up = scripted_screen("\x1b[A").substr(paint.size());
    const std::string& OPENING = IN_PLACE_OPENING;
    // The menu's own closing colours, then the frame.
    const std::string CLOSING = "\x1b[0;30m\x1b[40m" + IN_PLACE_FRAME_CLOSE;
    std::string first = OPENING + paint;
    std::unique_ptr<Peer> caller;
    auto listener = call_session_script(first, caller);
    ASSERT_TRUE(listener);
    Peer& peer = *caller;
    // A stray "z" (no item's hotkey) costs nothing: no run ends for it.
    peer.send(B("z\r\0"));
    std::string second = first + CLOSING + said("The key o has no action yet.") + OPENING + paint;
    ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= second.size(); }));
    peer.send(B("\x1b[A\r\0"));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), second + up + CLOSING + said("Goodbye."));
    expect_ended_choosing(*listener);
}

// Keys typed ahead in one burst reach the menus they were meant for: Right
// and Enter choose Undo ("u") in the first run, the "q" after them is left
// on the connection and quits the second.
TEST_F(Served, KeysTypedAheadReachTheNextRunOfTheSessionLoop)
{
    config_ = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";
    std::string paint = scripted_screen("");
    std::string first_run = scripted_screen("\x1b[C\r").substr(paint.size());
    std::string second_run = scripted_screen("q").substr(paint.size());
    const std::string& OPENING = IN_PLACE_OPENING;
    const std::string& FRAME_CLOSE = IN_PLACE_FRAME_CLOSE;
    std::string first = OPENING + paint;
    std::unique_ptr<Peer> caller;
    auto listener = call_session_script(first, caller);
    ASSERT_TRUE(listener);
    Peer& peer = *caller;
    peer.send(B("\x1b[C\r\0q"));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), first + first_run + FRAME_CLOSE + said("The key u has no action yet.") + OPENING +
                                   paint + second_run + FRAME_CLOSE + said("Goodbye."));
    expect_ended_choosing(*listener);
}

// ---- The protocol, on a socket as standard input and output -------------

struct ProtocolCase {
    const char* name;
    std::string keys;    // sent once the first paint has arrived
    std::string after;   // every byte after the first paint; "down" and "closing" spliced in below
    std::string result;
    int status;
};

TEST_F(Served, ProtocolInputsGiveTheirKeysAndAnswers)
{
    const std::string D = "<down>", C = "<closing>";
    const ProtocolCase cases[] = {
        {"the client agrees, then Down and CR NUL", B(IAC DO "\x01" IAC DO "\x03" IAC WILL "\x03" "\x1b[B\r\0"),
         D + C, "b", 0},
        {"the client refuses, then CR NUL", B(IAC DONT "\x01" IAC DONT "\x03" IAC WONT "\x03" "\r\0"), C, "a", 0},
        {"CR LF is one Enter", "\r\n", C, "a", 0},
        {"a bare CR is Enter, what follows is not read", "\rx", C, "a", 0},
        {"binary asked for: agreed; CR alone", B(IAC DO "\x00" "\r"), B(IAC WILL "\x00") + C, "a", 0},
        {"window size offered and sent: refused, no key", B(IAC WILL "\x1f" IAC SB "\x1f\0\x50\0\x19" IAC SE "\r\0"),
         B(IAC DONT "\x1f") + C, "a", 0},
        {"IAC IAC is the byte 255, which the menu ignores", B(IAC IAC "\r\0"), C, "a", 0},
        {"commands carry no key", B(IAC "\xf1" IAC "\xf6" IAC "\xf3" "z"), C, "z", 5},
        {"Home as ESC [ 1 ~ is translated, and ignored", "\x1b[1~\r\0" + std::string(1, '\0'), C, "a", 0},
        {"Down as ESC O B is translated", B("\x1bOB\r\0"), D + C, "b", 0},
        {"a lone ESC is handed back after its wait", "\x1b", C, "\x1b", 130},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Peer> caller;
        auto child = start_telnet(caller);
        Peer& peer = *caller;
        peer.send(c.keys);
        ASSERT_TRUE(peer.read_to_end());
        std::string after = c.after;
        for (size_t at; (at = after.find(D)) != std::string::npos;)
            after.replace(at, D.size(), down_);
        for (size_t at; (at = after.find(C)) != std::string::npos;)
            after.replace(at, C.size(), CLOSING);
        EXPECT_EQ(peer.received().substr(std::min(peer.received().size(), OPENING.size() + paint_.size())), after);
        ChildEnd end = child->wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(read_file(result_), c.result);
        EXPECT_EQ(timeless(child->err()), end_line(LOCAL_SOCKET, choice(c.status, c.result == "\x1b" ? "\\e" : c.result)));
    }
}

TEST_F(Served, AnArrowSplitByTheNetworkStillMovesAndTheKeyMayGoToADescriptor)
{
    // The keystrokes go to the write end of a pipe the run is handed as
    // descriptor 7, named /dev/fd/7.
    int fds[2], answer[2];
    socket_pair(fds);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    ChildSetup setup;
    setup.input = setup.output = Stream::closed;
    setup.handed = {{fds[1], 0}, {fds[1], 1}, {answer[1], 7}};
    ChildProcess child({BINARY, "run", "--telnet", config_, "--result", "/dev/fd/7"}, setup);
    ::close(fds[1]);
    ::close(answer[1]);
    Peer peer(fds[0]);
    expect_first_paint(peer);
    // ESC alone, then the rest of the arrow 5 ms later, as a slow link splits it.
    peer.send("\x1b");
    std::this_thread::sleep_for(Milliseconds(5));
    peer.send("[B");
    expect_down_then_enter(peer);
    ChildEnd end = child.wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    Peer answer_end(answer[0]);
    ASSERT_TRUE(answer_end.read_to_end());
    EXPECT_EQ(answer_end.received(), "b");
}

// ESC "[" that nothing completes in time is let go by the key translator
// and dropped by the menu; an arrow sent after the pause then moves the bar,
// as it does on a terminal.
TEST_F(Served, AnArrowAfterAnAbandonedStartStillMoves)
{
    std::unique_ptr<Peer> caller;
    auto child = start_telnet(caller);
    Peer& peer = *caller;
    peer.send("\x1b[");
    std::this_thread::sleep_for(Milliseconds(400));  // the pause: far past the wait after ESC
    peer.send("\x1b[B");
    expect_down_then_enter(peer);
    ChildEnd end = child->wait(Milliseconds(5000));
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(result_), "b");
}

TEST_F(Served, OptionsOutOfPlaceAreUsageErrors)
{
    const std::string TRY = "Try 'lightbar --help' for more information.\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--console"}, "lightbar: --console needs --telnet, --ssh, --web or --door32\n" + TRY},
        {{"--result", "key.txt"}, "lightbar: --result needs --telnet, --ssh, --web or --door32\n" + TRY},
        {{"--write-timeout", "5"}, "lightbar: --write-timeout needs --telnet, --ssh, --web or --door32\n" + TRY},
        {{"--idle-timeout", "-1"}, "lightbar: --idle-timeout: SECONDS must be 0 or more and at most 316224000\n" + TRY},
        {{"--telnet", "--door32", "DOOR32.SYS"}, "lightbar: --telnet, --ssh, --web and --door32 exclude each other\n" + TRY},
        {{"--telnet", "--ssh", "--host-key", "key"}, "lightbar: --telnet, --ssh, --web and --door32 exclude each other\n" + TRY},
        {{"--telnet", "--web"}, "lightbar: --telnet, --ssh, --web and --door32 exclude each other\n" + TRY},
        {{"--telnet", "--web-origin", "https://bbs.example"}, "lightbar: --web-origin needs --web\n" + TRY},
        {{"--ssh"}, "lightbar: --ssh needs at least one --host-key FILE\n" + TRY},
        {{"--host-key", "key"}, "lightbar: --host-key needs --ssh\n" + TRY},
        {{"--telnet", "--ssh-users", "users"}, "lightbar: --ssh-users needs --ssh\n" + TRY},
        {{"--ssh", "--host-key", "key", "--login-timeout", "0"},
         "lightbar: --login-timeout: SECONDS must be more than 0 and at most 316224000\n" + TRY},
        {{"--telnet", "--write-timeout", "0"},
         "lightbar: --write-timeout: SECONDS must be more than 0 and at most 316224000\n" + TRY},
        {{"--telnet", "--idle-timeout", "-1"},
         "lightbar: --idle-timeout: SECONDS must be 0 or more and at most 316224000\n" + TRY},
        {{"--telnet", "--idle-timeout", "1e300"},
         "lightbar: --idle-timeout: SECONDS must be 0 or more and at most 316224000\n" + TRY},
    };
    for (const auto& [options, err] : cases) {
        SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
        std::vector<std::string> args = {BINARY, "run", config_};
        args.insert(args.end(), options.begin(), options.end());
        ChildProcess child(args, ChildProcess::Input::pipe);
        child.close_input();
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(child.out(), "");
        EXPECT_EQ(child.err(), err);
    }
}

struct WayOutCase {
    const char* name;
    std::vector<std::string> options;
    int buffer;                // of each end of the connection, 0 for the default, 1 the least
    size_t read_first;         // bytes the client reads before it acts
    bool close_then;           // the client closes its end, or stays and reads nothing more
    std::string received;      // every byte the client reads, when it reads to the end
    std::string ending;        // as the end line says it
    std::string sends = "";    // once it has read what it reads first
};

TEST_F(Served, EveryWayOutOfAConnectionIsAHangUp)
{
    // The farewell below the menus, where the closing frame leaves the cursor.
    const std::string idle_line = FRAME_CLOSE + "No key for 0.2 seconds: the session is closed. Goodbye.\r\n";
    const WayOutCase cases[] = {
        {"closed after the first paint", {}, 0, OPENING.size() + paint_.size(), true, "", "hung up"},
        {"closed in the middle of the first paint", {}, 1, 100, true, "", "hung up"},
        {"a client that never reads", {"--write-timeout", "0.3"}, 1, 0, false, "", "write timeout"},
        {"no key for the idle time", {"--idle-timeout", "0.2"}, 0, 0, false, OPENING + paint_ + idle_line, "idle"},
        {"a fraction of a millisecond is a limit, not none and not at once", {"--idle-timeout", "0.0004"}, 0, 0,
         false, OPENING + paint_ + FRAME_CLOSE + "No key for 0.0004 seconds: the session is closed. Goodbye.\r\n",
         "idle"},
        {"a sub-negotiation never agreed to, not ended", {}, 0, OPENING.size() + paint_.size(), false,
         OPENING + paint_ + FRAME_CLOSE, "protocol error", B(IAC SB "\x18" "\x00" "xterm" IAC "\x01")},
    };
    for (const WayOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        socket_pair(fds, c.buffer);
        std::vector<std::string> args = {BINARY, "run", "--telnet", config_, "--result", result_};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto child = serve(args, fds[1]);
        ::close(fds[1]);
        Peer peer(fds[0]);
        size_t first = c.read_first;
        if (first > 0) {
            ASSERT_TRUE(peer.read_until([first](const std::string& s) { return s.size() >= first; }));
        }
        peer.send(c.sends);
        if (c.close_then) {
            peer.close();
        } else if (!c.received.empty()) {
            ASSERT_TRUE(peer.read_to_end());
        }
        // Bounded: a hang-up is noticed at once, or when its timeout runs out.
        ChildEnd end = child->wait(Milliseconds(5000));
        ASSERT_TRUE(end.exited) << (end.timed_out ? "still running after 5 s" : "killed");
        EXPECT_EQ(end.exit_code, 3);
        EXPECT_EQ(read_file(result_), "");
        EXPECT_EQ(timeless(child->err()), end_line(LOCAL_SOCKET, c.ending));
        if (!c.received.empty()) {
            EXPECT_EQ(peer.received(), c.received);
        }
    }
}

// ---- DOOR32.SYS: the drop file names an inherited socket -----------------

struct DoorCase {
    const char* name;
    const char* file_name;
    std::string drop;      // "<fd>" stands for the socket's descriptor
    bool ask_directory;    // --door32 names the directory
    std::string keys;
    int status;
    std::string result;
    std::string after;     // after the opening and the first paint; "-" for nothing received at all
    std::string err;       // "<path>" stands for the drop file's path
};

TEST_F(Served, DropFilesNameTheConnection)
{
    const int AT = 5;  // where the child finds the socket
    const std::string good = "2\r\n<fd>\r\n0\r\nHarbour 1.2\r\n7\r\nAda Park\r\nadap\r\n20\r\n30\r\n1\r\n2\r\n";
    const std::string ADAP = "\"adap\" node 2";
    // Descriptor 6 of the child: a socket listening on loopback.
    int listening = listening_loopback();
    auto with = [&](int line, const std::string& value) {
        std::vector<std::string> lines;
        std::string text = good;
        for (size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2))
            lines.push_back(text.substr(0, at));
        lines[static_cast<size_t>(line - 1)] = value;
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    };
    const DoorCase cases[] = {
        {"telnet on the named socket", "DOOR32.SYS", good, false, B("\r\0"), 0, "a", CLOSING,
         end_line(ADAP, "chosen \"a\"")},
        {"door32.sys in the directory named", "door32.sys", with(10, "2"), true, B("\x1b[B\r\0"), 0, "b",
         down_ + CLOSING, end_line(ADAP, "chosen \"b\"")},
        {"no minutes left: a hang-up with a line", "DOOR32.SYS", with(9, "0"), false, "", 3, "", TIME_UP,
         end_line(ADAP, "idle")},
        {"more minutes than the clock holds: no limit", "DOOR32.SYS", with(9, "9999999999"), false, B("\r\0"), 0, "a",
         CLOSING, end_line(ADAP, "chosen \"a\"")},
        {"a listening socket: refused", "DOOR32.SYS", with(2, "6"), false, "", 2, "", "-",
         "lightbar: <path>: handle 6: not a connected socket\n"},
        {"ASCII only: refused", "DOOR32.SYS", with(10, "0"), false, "", 2, "", "-",
         "lightbar: <path>: the caller's terminal is ASCII only (emulation 0); the menu needs ANSI\n"},
        {"damaged: one line", "DOOR32.SYS", with(9, "soon"), false, "", 2, "", "-",
         "lightbar: <path>: line 9 (minutes left): \"soon\" is not a number\n"},
        {"a handle that is not open", "DOOR32.SYS", with(2, "9"), false, "", 2, "", "-",
         "lightbar: <path>: handle 9: Bad file descriptor\n"},
    };
    for (const DoorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string drop = c.drop;
        for (size_t at; (at = drop.find("<fd>")) != std::string::npos;)
            drop.replace(at, 4, std::to_string(AT));
        std::string path = write(c.file_name, drop);
        int fds[2];
        socket_pair(fds);
        ChildSetup setup;
        setup.input = setup.output = Stream::closed;
        setup.handed = {{fds[1], AT}, {listening, 6}};
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{BINARY, "run", "--door32", c.ask_directory ? dir_ : path, config_, "--result",
                                     result_},
            setup);
        ::close(fds[1]);
        Peer peer(fds[0]);
        if (c.after != "-")
            expect_first_paint(peer);
        peer.send(c.keys);
        ASSERT_TRUE(peer.read_to_end());
        if (c.after == "-")
            EXPECT_EQ(peer.received(), "");
        else
            EXPECT_EQ(peer.received(), OPENING + paint_ + c.after);
        ChildEnd end = child->wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(read_file(result_), c.result);
        std::string err = c.err;
        for (size_t at; (at = err.find("<path>")) != std::string::npos;)
            err.replace(at, 6, path);
        EXPECT_EQ(timeless(child->err()), err);
        ::unlink(path.c_str());
        ::unlink(result_.c_str());
    }
    ::close(listening);
}

TEST_F(Served, ASerialLineIsRawForTheRunAndPutBackAfter)
{
    // A pseudo-terminal stands for the serial line: the drop file names its
    // terminal side, the test is the caller on its master side.
    int master = -1, line = -1;
    ASSERT_EQ(::openpty(&master, &line, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(line, F_SETFD, FD_CLOEXEC);
    struct termios before;
    ASSERT_EQ(::tcgetattr(line, &before), 0);
    const int AT = 5;
    std::string path = write("DOOR32.SYS", "1\n" + std::to_string(AT) + "\n115200\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    auto child = serve({BINARY, "run", "--door32", path, config_, "--result", result_}, line, AT);
    Peer caller(master);
    // Raw bytes both ways: no negotiation, and the CR of the caller's Enter
    // reaches the menu as it was sent.
    std::string first = FRAME_OPEN + paint_;
    ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= first.size(); }));
    caller.send("\x1b[B\r");
    ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= first.size() + down_.size() + CLOSING.size(); }));
    ChildEnd end = child->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(caller.received(), first + down_ + CLOSING);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(timeless(child->err()), end_line(ADA, "chosen \"b\""));
    struct termios after;
    ASSERT_EQ(::tcgetattr(line, &after), 0);
    EXPECT_TRUE(same_modes(before, after));

    // Every signal that ends a run on a terminal ends a run on the line by
    // that signal, the line's mode put back and the caller's screen left
    // clean.
    size_t received = caller.received().size();
    for (int signo : {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM}) {
        SCOPED_TRACE(strsignal(signo));
        auto signalled = serve({BINARY, "run", "--door32", path, config_, "--result", result_}, line, AT);
        received += first.size();
        ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= received; }));
        EXPECT_EQ(caller.received().substr(received - first.size()), first);
        struct termios raw;
        ASSERT_EQ(::tcgetattr(line, &raw), 0);
        EXPECT_FALSE(same_modes(before, raw));
        signalled->signal(signo);
        end = signalled->wait();
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.signal, signo);
        ASSERT_EQ(::tcgetattr(line, &after), 0);
        EXPECT_TRUE(same_modes(before, after));
        received += FRAME_CLOSE.size();
        ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= received; }));
        EXPECT_EQ(caller.received().substr(received - FRAME_CLOSE.size()), FRAME_CLOSE);
    }
    // The descriptor the run was handed (it shares its flags with this
    // test's) is left blocking, as the board needs it.
    EXPECT_EQ(::fcntl(line, F_GETFL) & O_NONBLOCK, 0);
    ::close(line);
}

// A pseudo-terminal for a console: the master side (this process's) and
// the name of the terminal side, kept open here so that its modes can be read.
struct ConsolePty {
    int master = -1, terminal = -1;
    std::string name;
    struct termios before {};
    ConsolePty()
    {
        struct winsize size = {25, 80, 0, 0};
        if (::openpty(&master, &terminal, nullptr, nullptr, &size) == 0) {
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
            ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
            name = ::ttyname(terminal);
            ::tcgetattr(terminal, &before);
        }
    }
    ~ConsolePty()
    {
        if (terminal >= 0)
            ::close(terminal);
        if (master >= 0)
            ::close(master);
    }
    bool as_before() const
    {
        struct termios now;
        return ::tcgetattr(terminal, &now) == 0 && same_modes(before, now);
    }
};

// Art of block characters drawn over and over, within 64 KiB, which goes
// out in code page 437 as three times its bytes.
std::string block_art()
{
    std::string screen = "\x1b[H";
    for (int row = 0; row < 24; ++row)
        screen += std::string(79, '\xdb') + "\r\n";
    std::string art;
    while (art.size() + screen.size() < 65536)
        art += screen;
    return art;
}

// True once `pid` is blocked writing, or waiting in ppoll() (for a
// descriptor to take more); false when it has not within the bound.
bool waiting_to_write(pid_t pid)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string now;
        std::getline(in, now);
        for (long call : {SYS_write, SYS_ppoll})
            if (now.rfind(std::to_string(call) + " ", 0) == 0)
                return true;
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 5);  // another process's wait has no descriptor to wait on
    }
    return false;
}

TEST_F(Served, ASerialLineNobodyReadsEndsTheRunAtTheWriteTimeoutOrAFaultWithTheLinePutBack)
{
    // More than the line holds on its way: the run's writes stop going out
    // while the caller reads nothing.
    std::string art = block_art();
    std::string art_file = write("art.ans", art);
    std::string path = write("DOOR32.SYS", "1\n5\n115200\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    struct Case {
        const char* name;
        const char* write_timeout;
        int signo;      // sent while the run waits to write, or 0
        bool exited;
        int code;       // the exit status, or the signal that ended the run
        std::string err;
    };
    const Case cases[] = {
        {"the write timeout", "1", 0, true, 3, end_line(ADA, "write timeout")},
        {"a fault", "600", SIGSEGV, false, SIGSEGV, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsolePty serial;  // the line's side is the run's, the master's the caller's
        ASSERT_FALSE(serial.name.empty());
        auto child = serve({BINARY, "run", "--door32", path, config_, "--result", result_, "--background", art_file,
                            "--charset", "cp437", "--write-timeout", c.write_timeout},
                           serial.terminal, 5);
        // Waiting for the line to take more: more than it holds is yet to go.
        ASSERT_TRUE(waiting_to_write(child->pid()));
        if (c.signo)
            child->signal(c.signo);
        ChildEnd end = child->wait(Milliseconds(10000));
        EXPECT_EQ(end.exited, c.exited);
        EXPECT_EQ(c.exited ? end.exit_code : end.signal, c.code);
        EXPECT_EQ(timeless(child->err()), c.err);
        EXPECT_TRUE(serial.as_before());
    }
}

TEST_F(Served, ASerialLineThatIsTheConsoleIsServedWithoutTheConsole)
{
    // The drop file names handle 0, the controlling terminal itself.
    std::string path = write("DOOR32.SYS", "1\n0\n115200\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    auto child = serve({BINARY, "run", "--door32", path, config_, "--result", result_, "--console"}, -1, -1, true);
    ASSERT_TRUE(child->collect_until([&] { return child->screen().find(paint_) != std::string::npos; },
                                    Milliseconds(5000)));
    child->type("\x1b[B\r");
    ChildEnd end = child->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(timeless(child->err()), "lightbar: --console: the console is the caller's line; going on without it\n" +
                                          end_line(ADA, "chosen \"b\""));
    struct termios now;
    ASSERT_EQ(::tcgetattr(child->terminal_fd(), &now), 0);
    EXPECT_TRUE(same_modes(child->initial_modes(), now));
}

TEST_F(Served, ALocalCallerIsServedOnTheTerminal)
{
    std::string path = write("DOOR32.SYS", "0\n0\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    // The process's controlling terminal is the caller's.
    auto child = serve({BINARY, "run", "--door32", path, config_, "--result", result_}, -1, -1, true);
    ASSERT_TRUE(child->collect_until([&] { return child->screen().find(paint_) != std::string::npos; },
                                    Milliseconds(5000)));
    child->type("\x1bOB\r");  // Down as a terminal in application mode sends it
    ChildEnd end = child->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(timeless(child->err()), end_line(ADA, "chosen \"b\""));
    EXPECT_NE(child->screen().find(paint_ + down_ + CLOSING), std::string::npos);
    struct termios now;
    ASSERT_EQ(::tcgetattr(child->terminal_fd(), &now), 0);
    EXPECT_TRUE(same_modes(child->initial_modes(), now));
}

// ---- The sysop's console ----------------------------------------------------

TEST_F(Served, TheConsoleSeesTheCallersScreenAndItsKeysReachTheMenu)
{
    struct ConsoleCase {
        const char* name;
        std::string console_keys;  // struck at the console once the paint is there
        std::string caller_keys;   // then sent by the caller
        std::string after;         // what the caller receives after the first paint
        std::string result;
        int status;
    };
    const ConsoleCase cases[] = {
        {"Down at the console, Enter from the caller", "\x1b[B", B("\r\0"), down_ + CLOSING, "b", 0},
        {"Down in application mode at the console", "\x1bOB", B("\r\0"), down_ + CLOSING, "b", 0},
        {"F1 and Home at the console are ignored", "\x1bOP\x1b[H", B("\r\0"), CLOSING, "a", 0},
        {"a character at the console as if the caller typed it", "x", "", CLOSING, "x", 5},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Peer> caller;
        auto child = start_with_console(caller);
        ASSERT_TRUE(child);
        Peer& peer = *caller;
        child->type(c.console_keys);
        if (!c.after.empty() && c.after != CLOSING) {
            size_t want = OPENING.size() + paint_.size() + down_.size();
            ASSERT_TRUE(peer.read_until([want](const std::string& s) { return s.size() >= want; }));
        }
        peer.send(c.caller_keys);
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), OPENING + paint_ + c.after);
        ChildEnd end = child->wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(read_file(result_), c.result);
        EXPECT_EQ(timeless(child->err()), end_line(ADA, choice(c.status, c.result)));
        // The console showed what the caller saw, and its terminal is as it was.
        EXPECT_NE(child->screen().find(paint_ + c.after), std::string::npos);
        struct termios now;
        ASSERT_EQ(::tcgetattr(child->terminal_fd(), &now), 0);
        EXPECT_TRUE(same_modes(child->initial_modes(), now));
    }
}

TEST_F(Served, TheConsoleIsPutBackWhenASignalEndsTheRun)
{
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        std::unique_ptr<Peer> caller;
        auto child = start_with_console(caller);
        ASSERT_TRUE(child);
        child->signal(signo);
        ChildEnd end = child->wait();
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.signal, signo);
        EXPECT_EQ(read_file(result_), "");
        struct termios now;
        ASSERT_EQ(::tcgetattr(child->terminal_fd(), &now), 0);
        EXPECT_TRUE(same_modes(child->initial_modes(), now));
    }
}



// ---- Nothing waits without bound: FIFOs where files are expected ---------

TEST_F(Served, AFifoInPlaceOfAFileIsRefusedOrBounded)
{
    const std::string fifo = dir_ + "/fifo";
    const std::string door_dir = dir_ + "/door";
    ASSERT_EQ(::mkdir(door_dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((door_dir + "/DOOR32.SYS").c_str(), 0644), 0);
    struct FifoCase {
        const char* name;
        std::vector<std::string> args;  // after the binary's "run"
        std::string err;
    };
    const FifoCase cases[] = {
        {"the drop file", {"--door32", fifo, config_}, "lightbar: " + fifo + ": not a regular file\n"},
        {"the drop file in the directory named", {"--door32", door_dir, config_},
         "lightbar: " + door_dir + "/DOOR32.SYS: not a regular file\n"},
        {"--result with no reader", {"--telnet", config_, "--result", fifo},
         "lightbar: " + fifo + ": a FIFO with no reader\n" + end_line(LOCAL_SOCKET, "failed")},
        {"--screen with no reader", {"--telnet", config_, "--screen", fifo},
         "lightbar: " + fifo + ": a FIFO with no reader\n" + end_line(LOCAL_SOCKET, "failed")},
        {"a configuration nobody writes", {"--telnet", fifo, "--idle-timeout", "0.3"},
         "lightbar: " + fifo + ": nothing written to it for 0.3 seconds\n" + end_line(LOCAL_SOCKET, "failed")},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        socket_pair(fds);
        std::vector<std::string> args = {BINARY, "run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto child = serve(args, fds[1]);
        ::close(fds[1]);
        Peer peer(fds[0]);
        ChildEnd end = child->wait(Milliseconds(5000));
        ASSERT_TRUE(end.exited) << (end.timed_out ? "still waiting after 5 s" : "killed");
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(timeless(child->err()), c.err);
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), "");
    }
}

TEST_F(Served, AConfigurationFromAPipeIsRead)
{
    int fds[2], pipe_fds[2];
    socket_pair(fds);
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ChildSetup setup;
    setup.input = setup.output = Stream::closed;
    setup.handed = {{fds[1], 0}, {fds[1], 1}, {pipe_fds[0], 7}};
    ChildProcess child({BINARY, "run", "--telnet", "/dev/fd/7", "--result", result_, "--idle-timeout", "5"}, setup);
    ::close(fds[1]);
    ::close(pipe_fds[0]);
    std::string text = full_menu_set();
    ASSERT_EQ(::write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipe_fds[1]);
    Peer peer(fds[0]);
    expect_first_paint(peer);
    peer.send("\x1b[B");
    expect_down_then_enter(peer);
    ChildEnd end = child.wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(result_), "b");
}

TEST_F(Served, AConnectionOnARegularFileIsWrittenWhereItStands)
{
    // `run --telnet menu.cfg > file` and `>> file`, keys from a pipe: the
    // file gets, after what it held, the bytes a pipe gets.
    const std::string keys = "\x1b[Bb";
    ChildSetup piped;
    piped.errors = Stream::closed;
    ChildProcess reference({BINARY, "run", "--telnet", config_}, piped);
    reference.send(keys);
    reference.close_input();
    ASSERT_TRUE(reference.wait().exited);
    const std::string sent = reference.out();
    ASSERT_EQ(sent.substr(0, OPENING.size()), OPENING);
    ASSERT_GT(sent.size(), OPENING.size() + paint_.size() + FRAME_CLOSE.size());
    ASSERT_EQ(sent.substr(sent.size() - FRAME_CLOSE.size()), FRAME_CLOSE);

    struct Case {
        const char* shell_form;
        int flags;
        std::string before, after;
    };
    const Case cases[] = {
        {"> file", O_TRUNC, "", sent},
        {">> file", O_APPEND, "earlier lines\n", "earlier lines\n" + sent},
    };
    const std::string path = dir_ + "/wire";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell_form);
        write("wire", c.before);
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | c.flags);
        ASSERT_GE(fd, 0);
        ChildSetup setup;
        setup.errors = Stream::closed;
        setup.handed = {{fd, 1}};
        ChildProcess child({BINARY, "run", "--telnet", config_}, setup);
        ::close(fd);
        child.send(keys);
        child.close_input();
        ChildEnd end = child.wait();
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(read_file(path), c.after);
    }
}

TEST_F(Served, AScreenCopyNobodyTakesInIsGivenUpAfterTheWriteTimeout)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // opened, never read
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // less than the first paint
    int fds[2];
    socket_pair(fds);
    auto child = serve({BINARY, "run", "--telnet", config_, "--result", result_, "--screen", fifo, "--write-timeout",
                        "0.5"},
                       fds[1]);
    ::close(fds[1]);
    Peer peer(fds[0]);
    expect_first_paint(peer);
    peer.send(B("\x1b[B"));
    expect_down_then_enter(peer);
    ChildEnd end = child->wait(Milliseconds(5000));
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(timeless(child->err()), "lightbar: " + fifo + ": nothing taken in for 0.5 seconds; no more copied\n" +
                                          end_line(LOCAL_SOCKET, "failed"));
    ::close(reader);
}


// ---- Outputs never land on the drop file or on each other ----------------

TEST_F(Served, AnOutputThatNamesTheDropFileOrAnotherOutputIsRefused)
{
    const std::string door_dir = dir_ + "/door";
    ASSERT_EQ(::mkdir(door_dir.c_str(), 0755), 0);
    const std::string drop_text = "2\n5\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n";
    const std::string drop = door_dir + "/DOOR32.SYS";
    const std::string fresh = dir_ + "/fresh";
    ASSERT_EQ(::symlink("fresh", (dir_ + "/to-fresh").c_str()), 0);
    struct ClobberCase {
        const char* name;
        std::vector<std::string> args;  // after the binary's "run"
        std::string err;
    };
    const ClobberCase cases[] = {
        {"--result over the drop file the directory holds", {"--door32", door_dir, config_, "--result", drop},
         "lightbar: " + drop + ": --result is the same file as the drop file\n"},
        {"--screen over the drop file named in the other case",
         {"--door32", door_dir + "/door32.sys", config_, "--screen", drop},
         "lightbar: " + drop + ": --screen is the same file as the drop file\n"},
        {"--screen and --result, one file not there yet", {"--telnet", config_, "--screen", fresh, "--result", fresh},
         "lightbar: " + fresh + ": --result is the same file as --screen\n"},
        {"the same new file through a dangling link",
         {"--telnet", config_, "--screen", dir_ + "/to-fresh", "--result", fresh},
         "lightbar: " + fresh + ": --result is the same file as --screen\n"},
    };
    for (const ClobberCase& c : cases) {
        SCOPED_TRACE(c.name);
        write("door/DOOR32.SYS", drop_text);
        int fds[2];
        socket_pair(fds);
        std::vector<std::string> args = {BINARY, "run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto child = serve(args, fds[1], 5);
        ::close(fds[1]);
        Peer peer(fds[0]);
        ChildEnd end = child->wait(Milliseconds(5000));
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(child->err(), c.err);
        EXPECT_EQ(read_file(drop), drop_text);
        EXPECT_NE(::access(fresh.c_str(), F_OK), 0) << "the new file was made";
    }
}



// ---- --hotkeys-only: a stray key costs nothing -------------------------

TEST_F(Served, WithHotkeysOnlyKeysTheMenuDoesNotActOnAreDropped)
{
    struct FilterCase {
        const char* name;
        std::string keys;
        std::string after;  // what the caller receives after the first paint
        std::string result;
        int status;
    };
    const FilterCase cases[] = {
        {"digits that move nothing and letters without an item, then Down and Enter", B("0135xyz;\x1b[B\r\0"),
         down_ + CLOSING, "b", 0},
        {"a hotkey passes", "79c", scripted_screen("c").substr(paint_.size()) + FRAME_CLOSE, "c", 0},
        {"Esc passes", "z\x1b", CLOSING, "\x1b", 130},
        {"Ctrl+C passes", "y\x03", CLOSING, "\x03", 130},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        socket_pair(fds);
        auto child = serve({BINARY, "run", "--telnet", config_, "--result", result_, "--hotkeys-only"}, fds[1]);
        ::close(fds[1]);
        Peer peer(fds[0]);
        expect_first_paint(peer);
        peer.send(c.keys);
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received().substr(std::min(peer.received().size(), OPENING.size() + paint_.size())), c.after);
        ChildEnd end = child->wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(read_file(result_), c.result);
    }
}

// ---- Messages never reach the caller -----------------------------------

// A datagram socket standing in for the system log.
class LogSocket {
public:
    explicit LogSocket(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    }
    ~LogSocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The next line logged, with its time stamp and process id written as
    // "T" and "PID"; "" when none comes within `timeout`.
    std::string next(Milliseconds timeout = Milliseconds(5000))
    {
        struct pollfd ready = {fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
            return "";
        char buffer[2048];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        std::string line = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
        // "<PRI>Mmm dd hh:mm:ss lightbar[PID]: "
        size_t stamp = line.find('>') + 1, tag = line.find(" lightbar[");
        if (stamp == 0 || tag == std::string::npos || tag - stamp != 15)
            return "malformed: " + line + "\n";
        line.replace(stamp, tag - stamp, "T");
        return timeless(masked(line + "\n", "lightbar[", "]: ", "PID"));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(Served, WhenStandardErrorIsTheConnectionLinesGoToTheLog)
{
    const std::string log_path = dir_ + "/log";
    LogSocket log(log_path);
    ASSERT_TRUE(log.bound());
    const std::string missing = dir_ + "/missing.cfg";
    // An inetd-style listener whose service writes standard error to the
    // connection, as xinetd hands it on.
    int port = -1;
    auto listener = listen({"/usr/bin/env", "LIGHTBAR_SYSLOG_SOCKET=" + log_path, "/bin/sh", "-c",
                            "exec \"$0\" run --telnet \"$1\" 2>&1", BINARY, missing},
                           port);
    ASSERT_TRUE(listener) << "the listener did not start";
    Peer peer(connect_loopback(port, Milliseconds(5000)));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), "");
    EXPECT_EQ(log.next(), "<27>T lightbar[PID]: " + missing + ": No such file or directory\n");
    std::string end = log.next();
    EXPECT_EQ(masked(end, "127.0.0.1 port ", ": ", "P"),
              "<30>T lightbar[PID]: 127.0.0.1 port P: failed, T s\n");

    // Closed, the same; on a socket pair, a chosen key's end line.
    int fds[2];
    socket_pair(fds);
    ChildSetup setup;
    setup.input = setup.output = setup.errors = Stream::closed;
    setup.handed = {{fds[1], 0}, {fds[1], 1}};
    setup.environment = {"LIGHTBAR_SYSLOG_SOCKET=" + log_path};
    ChildProcess child({BINARY, "run", "--telnet", config_}, setup);
    ::close(fds[1]);
    Peer caller(fds[0]);
    expect_first_paint(caller);
    caller.send("\x1b[B");
    expect_down_then_enter(caller);
    ASSERT_TRUE(child.wait().exited);
    EXPECT_EQ(log.next(), "<30>T lightbar[PID]: a local socket: chosen \"b\", T s\n");
}

// ---- Consoles that ChildProcess does not give: one nobody reads, one that
// two sessions share, one whose session is in the background ---------------

// A process started in a session of its own whose controlling terminal is
// the pseudo-terminal named `terminal` (also its standard input and
// output), standard error appended to the file `errors`; each pair of
// `handed` is a descriptor of this process and where the child finds it.
pid_t start_on_terminal(const std::vector<std::string>& args, const std::string& terminal,
                        const std::vector<std::pair<int, int>>& handed, const std::string& errors)
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setsid();
    int tty = ::open(terminal.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
    int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::pair<int, int>> moved;
    for (auto [fd, at] : handed)
        moved.push_back({::fcntl(fd, F_DUPFD_CLOEXEC, 20), at});  // out of the way of the targets
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(err, 2);
    for (auto [fd, at] : moved)
        ::dup2(fd, at);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for `pid` to end, at most `timeout`; killed after it.
ChildEnd wait_for(pid_t pid, Milliseconds timeout)
{
    ChildEnd end;
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            end.timed_out = true;
            return end;
        }
        std::this_thread::sleep_for(Milliseconds(10));
    }
    end.exited = WIFEXITED(status);
    end.exit_code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

TEST_F(Served, AConsoleNobodyReadsHoldsNeitherTheCallerNorTheSignal)
{
    std::string downs;
    for (int i = 0; i < 3000; ++i)
        downs += "\x1b[B";
    const std::string moved = scripted_screen(downs).substr(paint_.size());
    const std::string errors = dir_ + "/errors";
    const std::string lost = "lightbar: --console: the console is not being read; going on without it\n";
    // Signalled once the caller has seen every move, or while it is still
    // taking them in; standard error a file, or the console itself, where
    // the line that gives the console up waits the write timeout at most.
    struct Case {
        const char* name;
        bool all_seen;
        bool errors_on_console;
    };
    const Case cases[] = {
        {"after every move", true, false},
        {"in the middle of the moves", false, false},
        {"standard error on the console", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsolePty console;
        ASSERT_FALSE(console.name.empty());
        int fds[2];
        socket_pair(fds);
        ::unlink(errors.c_str());
        pid_t pid = start_on_terminal({BINARY, "run", "--telnet", config_, "--console", "--write-timeout", "2",
                                       "--idle-timeout", "30"},
                                      console.name, {{fds[1], 0}, {fds[1], 1}},
                                      c.errors_on_console ? console.name : errors);
        ::close(fds[1]);
        Peer caller(fds[0]);
        expect_first_paint(caller);
        caller.send(B(IAC DO "\x01" IAC DO "\x03" IAC WILL "\x03") + downs);
        size_t want = c.all_seen ? OPENING.size() + paint_.size() + moved.size()
                                 : OPENING.size() + paint_.size() + 20000;
        EXPECT_TRUE(caller.read_until([want](const std::string& r) { return r.size() >= want; },
                                      Milliseconds(15000)))
            << "received " << caller.received().size() << " of " << want;
        if (c.all_seen) {
            EXPECT_EQ(caller.received(), OPENING + paint_ + moved);
        }
        auto signalled = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        ChildEnd end = wait_for(pid, Milliseconds(10000));
        auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, SIGTERM);
        EXPECT_LT(took, Milliseconds(3000));  // the write timeout and a second
        EXPECT_TRUE(console.as_before());
        if (c.all_seen && !c.errors_on_console) {
            EXPECT_EQ(timeless(read_file(errors)), lost + end_line(LOCAL_SOCKET, "signal (SIGTERM)"));
        }
    }
}

// True once `signo`, sent to `pid`, is no longer pending: its handler has
// been entered (or the process is gone).
bool signal_taken(pid_t pid, int signo)
{
    unsigned long long bit = 1ull << (signo - 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false, found = false;
        while (std::getline(status, line))
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                found = true;
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit);
            }
        if (!found || !pending)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 5);  // a signal's delivery has no descriptor to wait on
    }
}

TEST_F(Served, ARunStuckWritingToATerminalNobodyReadsEndsOnASecondSignalWithTheTerminalPutBack)
{
    // More than the terminal holds on its way: the run waits to write, and
    // its end in order after the first signal waits too.
    std::string art = block_art();
    std::string art_file = write("art.ans", art);
    const std::string errors = dir_ + "/errors";
    ConsolePty console;
    ASSERT_FALSE(console.name.empty());
    pid_t pid = start_on_terminal({BINARY, "run", config_, "--background", art_file, "--charset", "cp437"},
                                  console.name, {}, errors);
    ASSERT_TRUE(waiting_to_write(pid));
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(signal_taken(pid, SIGTERM));
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended in order, with nobody reading";
    ::kill(pid, SIGTERM);
    ChildEnd end = wait_for(pid, Milliseconds(10000));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_TRUE(console.as_before());
    std::string shown;
    char buffer[65536];
    ::fcntl(console.master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(console.master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    // What the run had sent, cut short, then the terminal put back: modes
    // reset, the main screen, the cursor shown.
    const std::string put_back =
        "\x1b[4l\x1b[?7h\x1b[?6l\x1b[r\x1b[?1l\x1b>\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1005l"
        "\x1b[?1006l\x1b[?1015l\x1b[?1004l\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
    ASSERT_GT(shown.size(), put_back.size());
    EXPECT_EQ(shown.substr(shown.size() - put_back.size()), put_back);
    EXPECT_EQ(read_file(errors), "");
}

TEST_F(Served, TwoSessionsOnOneConsoleLeaveItAsItWas)
{
    // A shell on the console starts session A in the background, then B
    // once the test says so: B finds the console held and goes without it.
    ConsolePty console;
    ASSERT_FALSE(console.name.empty());
    const std::string errors = dir_ + "/errors";
    std::string drop_a = write("a.sys", "2\n5\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    std::string drop_b = write("b.sys", "2\n6\n0\nHarbour\n1\nBea\nbea\n10\n30\n1\n2\n");
    int a[2], b[2], go[2];
    socket_pair(a);
    socket_pair(b);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    // The shell keeps no connection open itself, so that each caller sees
    // the end of its session.
    std::string script = "\"$0\" run --door32 " + drop_a + " " + config_ + " --console --result " + dir_ +
                         "/a.key 6<&- 7<&- & exec 5<&-; read go <&7; \"$0\" run --door32 " + drop_b + " " +
                         config_ + " --console --result " + dir_ + "/b.key 7<&- & exec 6<&- 7<&-; wait";
    pid_t shell = start_on_terminal({"/bin/sh", "-c", script, BINARY}, console.name,
                                    {{a[1], 5}, {b[1], 6}, {go[0], 7}}, errors);
    ::close(a[1]);
    ::close(b[1]);
    ::close(go[0]);
    Peer screen(::dup(console.master));
    Peer caller_a(a[0]), caller_b(b[0]);
    expect_first_paint(caller_a);
    ASSERT_TRUE(screen.read_until([&](const std::string& r) { return r.find(paint_) != std::string::npos; }));
    ASSERT_EQ(::write(go[1], "\n", 1), 1);
    ::close(go[1]);
    expect_first_paint(caller_b);
    caller_a.send(B("\r\0"));
    ASSERT_TRUE(caller_a.read_to_end());
    caller_b.send(B("\x1b[B\r\0"));
    ASSERT_TRUE(caller_b.read_to_end());
    ChildEnd end = wait_for(shell, Milliseconds(10000));
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(dir_ + "/a.key"), "a");
    EXPECT_EQ(read_file(dir_ + "/b.key"), "b");
    EXPECT_EQ(timeless(read_file(errors)),
              "lightbar: --console: the console is in use by another session; going on without it\n" +
                  end_line(ADA, "chosen \"a\"") + end_line("\"bea\" node 2", "chosen \"b\""));
    EXPECT_TRUE(console.as_before());
}

TEST_F(Served, ASessionInTheBackgroundGoesWithoutTheConsole)
{
    const int AT = 5;
    std::string path = write("DOOR32.SYS", "2\n" + std::to_string(AT) + "\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    int fds[2];
    socket_pair(fds);
    ChildSetup setup;
    setup.terminal = true;
    setup.job = Job::background;
    setup.handed = {{fds[1], AT}};
    ChildProcess child({BINARY, "run", "--door32", path, config_, "--result", result_, "--console"}, setup);
    ::close(fds[1]);
    Peer caller(fds[0]);
    expect_first_paint(caller);
    caller.send(B("\x1b[B\r\0"));
    ASSERT_TRUE(caller.read_to_end());
    EXPECT_EQ(caller.received(), OPENING + paint_ + down_ + CLOSING);
    ChildEnd end = child.wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(timeless(child.err()), "lightbar: --console: the console is not in the foreground; going on without it\n" +
                                         end_line(ADA, "chosen \"b\""));
    EXPECT_EQ(child.screen().find(paint_), std::string::npos);
    struct termios now;
    ASSERT_EQ(::tcgetattr(child.terminal_fd(), &now), 0);
    EXPECT_TRUE(same_modes(child.initial_modes(), now));
}

}  // namespace
}  // namespace lightbar::testing
