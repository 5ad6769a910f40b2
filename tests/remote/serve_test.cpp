// Served runs end to end: the real lightbar binary with a real connection.
// Through systemd-socket-activate on a loopback port with a client that
// speaks telnet, with Debian's telnet client on a pseudo-terminal, on a
// socket as standard input and output, and on a socket that a DOOR32.SYS
// drop file names, with and without the sysop's console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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

#include "tests/remote/peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/remote/telnet_bytes.h"
#include "tests/screen/pty_run.h"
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
const std::string OPENING = B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03");
const std::string CLOSING = "\x1b[0;30m\x1b[40m";
const std::string TIME_UP = "\x1b[0m\r\nYour time is up: the session is closed. Goodbye.\r\n";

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

    std::string config_, result_, paint_, down_;
};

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
    ASSERT_TRUE(listener->collect_until([&] { return listener->err().find("died with code") != std::string::npos; },
                                       Milliseconds(5000)));
    EXPECT_NE(listener->err().find("died with code 0\n"), std::string::npos) << listener->err();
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
    ASSERT_TRUE(listener->collect_until([&] { return listener->err().find("died with code") != std::string::npos; },
                                       Milliseconds(5000)));
    EXPECT_NE(listener->err().find("died with code 0\n"), std::string::npos) << listener->err();
    EXPECT_EQ(read_file(result_), "c");
}

TEST_F(Served, TheSessionScriptLoopsMenuAndActionUntilTheCallerQuits)
{
    // The example menu: Enter on item 1 hands back "o", which has no action
    // in the script; Up from item 1 is its last item, "q", which ends the session.
    const std::string example = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";
    const std::string script = std::string(LIGHTBAR_SOURCE_DIR) + "/contrib/lightbar-session";
    config_ = example;
    std::string paint = scripted_screen("");
    std::string up = scripted_screen("\x1b[A").substr(paint.size());
    auto said = [](const std::string& line) { return "\x1b[0m\x1b[2J\x1b[H" + line + "\r\n"; };

    int port = -1;
    auto listener = listen({"/usr/bin/env", "LIGHTBAR=" + BINARY, "sh", script, "--telnet", example}, port);
    ASSERT_TRUE(listener) << "the listener did not start";
    Peer peer(connect_loopback(port, Milliseconds(5000)));
    std::string first = OPENING + paint;
    ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= first.size(); }));
    peer.send(B("\r\0"));
    std::string second = first + CLOSING + said("The key o has no action yet.") + OPENING + paint;
    ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= second.size(); }));
    peer.send(B("\x1b[A\r\0"));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), second + up + CLOSING + said("Goodbye."));
    ASSERT_TRUE(listener->collect_until([&] { return listener->err().find("died with code") != std::string::npos; },
                                       Milliseconds(5000)));
    EXPECT_NE(listener->err().find("died with code 0\n"), std::string::npos) << listener->err();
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
        EXPECT_EQ(child->err(), "");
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
        {{"--console"}, "lightbar: --console needs --telnet or --door32\n" + TRY},
        {{"--result", "key.txt"}, "lightbar: --result needs --telnet or --door32\n" + TRY},
        {{"--write-timeout", "5"}, "lightbar: --write-timeout needs --telnet or --door32\n" + TRY},
        {{"--idle-timeout", "-1"}, "lightbar: --idle-timeout: SECONDS must be 0 or more and at most 316224000\n" + TRY},
        {{"--telnet", "--door32", "DOOR32.SYS"}, "lightbar: --telnet and --door32 exclude each other\n" + TRY},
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
};

TEST_F(Served, EveryWayOutOfAConnectionIsAHangUp)
{
    const std::string idle_line = "\x1b[0m\r\nNo key for 0.2 seconds: the session is closed. Goodbye.\r\n";
    const WayOutCase cases[] = {
        {"closed after the first paint", {}, 0, OPENING.size() + paint_.size(), true, ""},
        {"closed in the middle of the first paint", {}, 1, 100, true, ""},
        {"a client that never reads", {"--write-timeout", "0.3"}, 1, 0, false, ""},
        {"no key for the idle time", {"--idle-timeout", "0.2"}, 0, 0, false, OPENING + paint_ + idle_line},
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
        EXPECT_EQ(child->err(), "");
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
        {"telnet on the named socket", "DOOR32.SYS", good, false, B("\r\0"), 0, "a", CLOSING, ""},
        {"door32.sys in the directory named", "door32.sys", with(10, "2"), true, B("\x1b[B\r\0"), 0, "b",
         down_ + CLOSING, ""},
        {"no minutes left: a hang-up with a line", "DOOR32.SYS", with(9, "0"), false, "", 3, "", TIME_UP, ""},
        {"more minutes than the clock holds: no limit", "DOOR32.SYS", with(9, "9999999999"), false, B("\r\0"), 0, "a",
         CLOSING, ""},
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
        auto child = serve({BINARY, "run", "--door32", c.ask_directory ? dir_ : path, config_, "--result", result_},
                           fds[1], AT);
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
        EXPECT_EQ(child->err(), err);
        ::unlink(path.c_str());
        ::unlink(result_.c_str());
    }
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
    ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= paint_.size(); }));
    caller.send("\x1b[B\r");
    ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= paint_.size() + down_.size() + CLOSING.size(); }));
    ChildEnd end = child->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(caller.received(), paint_ + down_ + CLOSING);
    EXPECT_EQ(read_file(result_), "b");
    EXPECT_EQ(child->err(), "");
    struct termios after;
    ASSERT_EQ(::tcgetattr(line, &after), 0);
    EXPECT_TRUE(same_modes(before, after));

    // Every signal that ends a run on a terminal ends a run on the line by
    // that signal, the line's mode put back.
    size_t received = caller.received().size();
    for (int signo : {SIGTERM, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signo));
        auto signalled = serve({BINARY, "run", "--door32", path, config_, "--result", result_}, line, AT);
        received += paint_.size();
        ASSERT_TRUE(caller.read_until([&](const std::string& r) { return r.size() >= received; }));
        struct termios raw;
        ASSERT_EQ(::tcgetattr(line, &raw), 0);
        EXPECT_FALSE(same_modes(before, raw));
        signalled->signal(signo);
        end = signalled->wait();
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.signal, signo);
        ASSERT_EQ(::tcgetattr(line, &after), 0);
        EXPECT_TRUE(same_modes(before, after));
    }
    // The descriptor the run was handed (it shares its flags with this
    // test's) is left blocking, as the board needs it.
    EXPECT_EQ(::fcntl(line, F_GETFL) & O_NONBLOCK, 0);
    ::close(line);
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
    EXPECT_EQ(child->err(), "");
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
        EXPECT_EQ(child->err(), "");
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

}  // namespace
}  // namespace lightbar::testing
