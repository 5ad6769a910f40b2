// Doors through the real `lightbar serve`: the command after a choice gets a
// terminal of its own (echo, Enter ending a line, the caller's window size
// and terminal type, a resize), default signal actions, exactly the
// environment it is promised and a drop file; it ends with the call, with
// whatever it left behind; and it cannot reach another caller, the
// listener or the result files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/telnet_bytes.h"
#include "tests/support/processes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/served_call.h"

extern char** environ;

namespace lightbar::testing {
namespace {

const std::string MENU =
    "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 3\nmenuy1 = 2\n"
    "menu1items = 2\nmenu1_A = Open\nkey1_A = o\nmenu1_B = Quit\nkey1_B = q\n";

// What the first door of a call asks the client: DO NAWS, DO TERMINAL-TYPE.
const std::string ASK = B(IAC DO "\x1f" IAC DO "\x18");
// The client's refusal of both.
const std::string REFUSE = B(IAC WONT "\x1f" IAC WONT "\x18");

std::string naws(int columns, int rows)
{
    std::string size = {static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF),
                        static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF)};
    return B(IAC SB "\x1f") + size + B(IAC SE);
}

// The descendants of `parent`: the listener's prepared process, its
// callers' processes and their doors.
std::vector<pid_t> descendants_of(pid_t parent)
{
    std::vector<pid_t> found;
    std::vector<pid_t> next = {parent};
    while (!next.empty()) {
        pid_t at = next.back();
        next.pop_back();
        for (pid_t child : children_of(at)) {
            found.push_back(child);
            next.push_back(child);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class Door : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ::chmod(dir_.c_str(), 0755);
        config_ = write("menu.cfg", MENU);
        // The listener's temporary directory, where its calls make theirs:
        // one its user may write to, as /tmp is.
        calls_ = dir_ + "/calls";
        ::mkdir(calls_.c_str(), 01777);
        ::chmod(calls_.c_str(), 01777);
    }

    // A listener whose doors run `command`.
    std::unique_ptr<Listener> listen(const std::string& command, std::vector<std::string> more = {},
                                     ChildSetup setup = {})
    {
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--on-choice", command};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(config_);
        if (std::none_of(setup.environment.begin(), setup.environment.end(),
                         [](const std::string& set) { return set.rfind("TMPDIR=", 0) == 0; }))
            setup.environment.push_back("TMPDIR=" + calls_);
        return std::make_unique<Listener>(args, setup);
    }

    std::string calls_;

    // A caller who chooses "o" and is asked about its terminal (a door in
    // socket mode asks nothing: `asked` false, what came is left).
    std::unique_ptr<Caller> choose(Listener& listener, bool asked = true)
    {
        int port = listener.port();
        EXPECT_GT(port, 0) << listener.process().err();
        auto caller = Caller::to(port);
        EXPECT_TRUE(caller);
        if (!caller)
            return caller;
        EXPECT_TRUE(caller->read_until_end("Quit"));  // the menu's first paint
        caller->take();
        caller->send("o");
        if (asked) {
            EXPECT_TRUE(caller->read_until_end(ASK));
            caller->take();
        }
        return caller;
    }

    std::string config_;
};

TEST_F(Door, HasATerminalOfItsOwnWithTheCallersSizeAndTypeAndDefaultSignals)
{
    auto listener = listen("echo \"term $TERM size $(stty size) tty $(tty >/dev/null && echo yes)\"; "
                           "grep -E '^Sig(Blk|Ign)' /proc/self/status; "
                           "read -r line; echo \"line [$line] size $(stty size)\"; exit 100");
    auto caller = choose(*listener);
    ASSERT_TRUE(caller);
    caller->send(B(IAC WILL "\x1f") + naws(100, 40) + B(IAC WILL "\x18" IAC SB "\x18\x00" "XTERM" IAC SE));
    std::string first = B(IAC SB "\x18\x01" IAC SE) + "term xterm size 40 100 tty yes\r\n" +
                        "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n";
    ASSERT_TRUE(caller->read_size(first.size()));
    EXPECT_EQ(caller->take(), first);
    // A resize, and a line ended by Enter as telnet sends it (CR NUL),
    // with an escaped IAC in it (the door reads one byte 255; it is
    // escaped again on its way back).
    caller->send(naws(120, 50) + std::string("a\xff\xff" "b\r\0", 6));
    EXPECT_TRUE(caller->read_to_end());
    EXPECT_EQ(caller->take(), "a\xff\xff" "b\r\nline [a\xff\xff" "b] size 50 120\r\n");
}

TEST_F(Door, EndsWithTheCallAndTakesWhatItLeftBehindWithIt)
{
    // Whatever ends the call, what the door started (one in a session of
    // its own too) is gone when the caller's line is free.
    auto listener = listen("setsid sleep 1234.5 & sleep 1234.5 & read -r how; [ \"$how\" = leave ] && exit 100; "
                           "exec sleep 1234.5",
                           {"--idle-timeout", "2"});
    struct Case {
        const char* name;
        std::string send;
        bool close = false;
        std::string got;  // after the echo of what was sent
        std::string ending;
    };
    const Case cases[] = {
        {"the door hangs up", "leave\r\n", false, "leave\r\n", "chosen \"o\""},
        {"the caller hangs up", "stay\r\n", true, "stay\r\n", "hung up"},
        {"the caller types nothing more", "stay\r\n", false,
         "stay\r\nNo key for 2 seconds: the session is closed. Goodbye.\r\n", "idle"},
    };
    std::vector<std::string> expected = {listening(listener->port())};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caller = choose(*listener);
        ASSERT_TRUE(caller);
        caller->send(REFUSE + c.send);
        if (c.close) {
            ASSERT_TRUE(caller->read_size(c.got.size()));
            caller->close_sending();
        }
        EXPECT_TRUE(caller->read_to_end());
        EXPECT_EQ(caller->take(), c.got);
        expected.push_back(logged(*caller, "1", c.ending));
        EXPECT_EQ(listener->lines(expected.size()), expected);
        EXPECT_EQ(processes_marked_gone("1234.5"), std::vector<pid_t>{});
    }
}

TEST_F(Door, ASecondSigtermToTheListenerEndsACallInADoorWithAllItStarted)
{
    auto listener = listen("setsid sleep 1234.8 & exec sleep 1234.8");
    auto caller = choose(*listener);
    ASSERT_TRUE(caller);
    caller->send(REFUSE);
    // The door is on: its two processes are there.
    ASSERT_EQ(processes_marked_once("1234.8", [](const std::vector<pid_t>& on) { return on.size() >= 2; }).size(),
              2u);
    listener->process().signal(SIGTERM);
    std::vector<std::string> expected = {listening(listener->port()), "lightbar: stopped listening, 1 caller on"};
    ASSERT_EQ(listener->lines(expected.size()), expected);
    listener->process().signal(SIGTERM);
    EXPECT_TRUE(caller->read_to_end());
    EXPECT_EQ(caller->take(), "");
    listener->process().wait();
    expected.push_back("lightbar: ending the 1 calls left");
    expected.push_back(logged(*caller, "1", "signal (SIGTERM)"));
    EXPECT_EQ(lines_of(listener->process().err()), expected);
    EXPECT_EQ(processes_marked_gone("1234.8"), std::vector<pid_t>{});
}

TEST_F(Door, GetsExactlyItsEnvironment)
{
    // The call's directory is under the listener's TMPDIR, or under /tmp
    // when the listener's user may not write there (a TMPDIR of the
    // superuser's, which only the superuser's tests can make).
    std::string closed = dir_ + "/closed";
    ::mkdir(closed.c_str(), 0755);
    struct Case {
        std::string tmpdir;
        std::string base;
    };
    std::vector<Case> cases = {{calls_, calls_}};
    if (::geteuid() == 0)
        cases.push_back({closed, "/tmp"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        ChildSetup setup;
        setup.environment = {"KEPT=for the door", "SECRET=not for the door", "TMPDIR=" + c.tmpdir};
        auto listener = listen("env | sort; exit 100", {"--pass-env", "KEPT"}, setup);
        auto caller = choose(*listener);
        ASSERT_TRUE(caller);
        caller->send(REFUSE);
        EXPECT_TRUE(caller->read_to_end());
        std::string got =
            std::regex_replace(caller->take(), std::regex("lightbar-call-[A-Za-z0-9]{6}"), "lightbar-call-X");

        const char* path = std::getenv("PATH");
        std::string base = c.base + "/lightbar-call-X";
        std::vector<std::string> want = {
            "HOME=" + base + "/home",
            "KEPT=for the door",
            "LIGHTBAR_DROPFILE=" + base + "/DOOR32.SYS",
            "LIGHTBAR_KEY=o",
            "LIGHTBAR_NODE=1",
            "LIGHTBAR_PEER=127.0.0.1",
            "LIGHTBAR_USER=",
            std::string("PATH=") + path,
            "PWD=" + base + "/home",  // the shell's own
            "TERM=ansi",
        };
        for (char** variable = environ; *variable; ++variable) {
            std::string text = *variable;
            if (text.rfind("LANG=", 0) == 0 || text.rfind("LANGUAGE=", 0) == 0 || text.rfind("LC_", 0) == 0)
                want.push_back(text);
        }
        std::sort(want.begin(), want.end());
        std::string expected;
        for (const std::string& line : want)
            expected += line + "\r\n";
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Door, CannotReachAnotherCallerTheListenerOrTheResults)
{
    // One caller's door waits; another caller's door is told the pids of
    // the listener and of its children (the prepared process and the
    // callers' processes) and tries, on each, what a hostile door would.
    // Run in the one process and user as before, each of these attacks
    // worked: pidfd_getfd took the other caller's connection, environ gave
    // its LIGHTBAR_KEY, kill -STOP stopped the listener, and the result
    // file was rewritten.
    std::string results = dir_ + "/results";
    ::mkdir(results.c_str(), 0777);
    ::chmod(results.c_str(), 0777);
    std::string result_file = results + "/earlier-call";
    std::ofstream(result_file) << "o";
    ::chmod(result_file.c_str(), 0666);
    const std::string attack =
        "read -r pids; for p in $pids; do "
        "/usr/bin/python3 -c 'import ctypes,sys; l=ctypes.CDLL(None); p=int(sys.argv[1]); f=l.syscall(434,p,0); "
        "print(\"getfd\", \"took\" if f>=0 and l.syscall(438,f,0,0)>=0 else \"refused\")' $p; "
        "cat /proc/$p/environ >/dev/null 2>&1 && echo environ read || echo environ refused; "
        "kill -STOP $p 2>/dev/null && echo stop done || echo stop refused; "
        "done; "
        "{ echo x > " + result_file + "; } 2>/dev/null && echo result written || echo result refused; "
        "[ -z \"$(ls -A " + results + " 2>/dev/null)\" ] && echo results unseen || echo results seen; exit 100";
    auto listener = listen("[ \"$LIGHTBAR_NODE\" = 1 ] && { echo waiting; exec sleep 1234.6; }; " + attack,
                           {"--result-dir", results});
    auto waiting = choose(*listener);
    ASSERT_TRUE(waiting);
    waiting->send(REFUSE);
    ASSERT_TRUE(waiting->read_until_end("waiting\r\n"));
    auto attacking = Caller::to(listener->port());
    ASSERT_TRUE(attacking);
    attacking->send("o");
    ASSERT_TRUE(attacking->read_until_end(ASK));
    attacking->take();
    pid_t listener_pid = listener->process().pid();
    std::vector<pid_t> targets = {listener_pid};
    for (pid_t descendant : descendants_of(listener_pid))
        targets.push_back(descendant);
    // The listener, a process for each caller, the waiting door's warden and sleep at least.
    ASSERT_GE(targets.size(), 5u);
    std::string line;
    std::string expected;
    for (pid_t pid : targets) {
        line += std::to_string(pid) + " ";
        expected += "getfd refused\r\nenviron refused\r\nstop refused\r\n";
    }
    attacking->send(REFUSE + line + "\r\n");
    expected = line + "\r\n" + expected + "result refused\r\nresults unseen\r\n";
    EXPECT_TRUE(attacking->read_to_end());
    EXPECT_EQ(attacking->take(), expected);
    EXPECT_EQ(read_file(result_file), "o");
    // The listener still answers.
    auto after = Caller::to(listener->port());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->read_until_end("Quit"));
}

TEST_F(Door, TheTimeLimitCountsAcrossTheMenuAndTheDoorAndIsInTheDropFile)
{
    // 0.04 minutes: 2.4 seconds, no whole minute left for the drop file.
    auto listener = listen("sed -n 9p \"$LIGHTBAR_DROPFILE\"; exec sleep 1234.7", {"--time-limit", "0.04"});
    const std::string farewell = "Your time is up: the session is closed. Goodbye.\r\n";
    std::vector<std::string> expected = {listening(listener->port())};
    // In a door.
    auto caller = choose(*listener);
    ASSERT_TRUE(caller);
    caller->send(REFUSE);
    EXPECT_TRUE(caller->read_to_end());
    EXPECT_EQ(caller->take(), std::string("0\r\0\r\n", 5) + farewell);
    expected.push_back(logged(*caller, "1", "idle"));
    EXPECT_EQ(listener->lines(expected.size()), expected);
    EXPECT_EQ(processes_marked_gone("1234.7"), std::vector<pid_t>{});
    // In the menu.
    auto waiting = Caller::to(listener->port());
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->read_to_end());
    std::string got = waiting->take();
    // The menu's closing frame, then the farewell below it.
    const std::string ending = "\x1b[0m\x1b[?25h\x1b[3;1H\r\n" + farewell;
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), ending.size())), ending);
    expected.push_back(logged(*waiting, "1", "idle"));
    EXPECT_EQ(listener->lines(expected.size()), expected);
}

TEST_F(Door, WithPauseAfterItsLastScreenStaysUntilAKeyWhichTheMenuDoesNotGet)
{
    std::string results = dir_ + "/results";
    ::mkdir(results.c_str(), 0777);
    ::chmod(results.c_str(), 0777);
    auto listener = listen("echo bye", {"--pause-after", "--result-dir", results});
    auto caller = choose(*listener);
    ASSERT_TRUE(caller);
    caller->send(REFUSE);
    ASSERT_TRUE(caller->read_until_end("bye\r\n"));
    EXPECT_EQ(caller->take(), "bye\r\n");
    // Once the door has ended (its shell is gone) the caller answers.
    processes_marked_once(
        "echo bye", [](const std::vector<pid_t>& left) { return left.empty(); }, BOUND, "sh");
    caller->send("o");  // a hotkey of the menu: taken by the pause, not chosen again
    ASSERT_TRUE(caller->read_until_end("Quit"));
    caller->take();
    caller->send("\x1b");
    EXPECT_TRUE(caller->read_to_end());
    std::vector<std::string> expected = {listening(listener->port()), logged(*caller, "1", "cancelled")};
    EXPECT_EQ(listener->lines(expected.size()), expected);
    DIR* listing = ::opendir(results.c_str());
    std::vector<std::string> contents;
    while (struct dirent* entry = listing ? ::readdir(listing) : nullptr)
        if (entry->d_name[0] != '.')
            contents.push_back(read_file(results + "/" + entry->d_name));
    if (listing)
        ::closedir(listing);
    EXPECT_EQ(contents, std::vector<std::string>{"o\x1b"});
}

TEST_F(Door, ItsDropFileIsReadBackByRunDoor32InBothModes)
{
    // The door shows its drop file (on the connection itself in socket
    // mode, so as it is), then runs a menu of ours as a door of
    // our menu from it: on its terminal (comm type 0), or on the
    // connection handed to it (comm type 2, handle 3).
    const std::string inner = "menus = 1\nmenux1 = 3\nmenuy1 = 2\nmenu1items = 1\nmenu1_A = Inner\nkey1_A = i\n";
    ChildSetup setup;
    setup.environment = {"INNER_MENU=" + inner};
    const std::string door = "printf '%s' \"$INNER_MENU\" > \"$HOME/m.cfg\"; cat \"$LIGHTBAR_DROPFILE\"; " + BINARY + " run --door32 \"$LIGHTBAR_DROPFILE\" \"$HOME/m.cfg\" --result \"$HOME/r\" >/dev/null; "
                             "printf 'inner [%s] status %s\\n' \"$(cat \"$HOME/r\")\" $?; exit 100";
    struct Case {
        const char* mode;
        std::string drop;  // the drop file as the door shows it
        std::string tail;
    };
    auto drop = [](const char* type, const char* handle, const std::string& eol) {
        std::string lines[] = {type, handle, "0", "lightbar", "0", "Guest", "Guest", "10", "5270400", "1", "1"};
        std::string text;
        for (const std::string& line : lines)
            text += line + eol;
        return text;
    };
    const Case cases[] = {
        // On the terminal each CR LF of the file reaches the caller as CR
        // NUL CR LF (the terminal adds a CR to the LF, telnet sends a CR on
        // its own as CR NUL).
        {"pty", drop("0", "0", std::string("\r\0\r\n", 4)), "inner [i] status 0\r\n"},
        {"socket", drop("2", "3", "\r\n"), "inner [i] status 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        bool pty = std::string(c.mode) == "pty";
        auto listener = listen(door, {"--door-mode", c.mode, "--pass-env", "INNER_MENU"}, setup);
        auto caller = choose(*listener, pty);
        ASSERT_TRUE(caller);
        if (pty)
            caller->send(REFUSE);
        ASSERT_TRUE(caller->read_until_end("Inner"));  // the inner menu's paint
        // After the menu's closing frame, in socket mode.
        std::string before = pty ? "" : "\x1b[0;30m\x1b[40m\x1b[0m\x1b[?25h\x1b[3;1H\r\n";
        EXPECT_EQ(caller->take().substr(0, before.size() + c.drop.size()), before + c.drop);
        caller->send("i");
        EXPECT_TRUE(caller->read_to_end());
        std::string got = caller->take();
        ASSERT_GE(got.size(), c.tail.size());
        EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail) << got;
    }
}

}  // namespace
}  // namespace lightbar::testing

namespace lightbar::testing {
namespace {

// The names in the directory `path`.
std::vector<std::string> entries_of(const std::string& path)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(path.c_str());
    while (struct dirent* entry = listing ? ::readdir(listing) : nullptr)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    if (listing)
        ::closedir(listing);
    return names;
}

ChildResult nodes(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {BINARY, "nodes"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess child(all, ChildProcess::Input::pipe);
    return finish(child);
}

TEST_F(Door, TheNodesAreListedAndHungUpOnTheControlSocketWhichNoDoorReaches)
{
    std::string control_dir = dir_ + "/control";
    ::mkdir(control_dir.c_str(), 0755);
    std::string control = control_dir + "/socket";
    // The calls' own directories apart from the socket's, which doors see
    // empty as they see the temporary directory.
    std::string calls = dir_ + "/calls";
    ::mkdir(calls.c_str(), 0777);
    ::chmod(calls.c_str(), 01777);
    ChildSetup setup;
    setup.environment = {"TMPDIR=" + calls};
    // Node 1's door waits; node 2's tries the control socket.
    auto listener = listen("[ \"$LIGHTBAR_NODE\" = 1 ] && exec sleep 4321.9; " + BINARY + " nodes " + control +
                               " 2>&1; echo \"status $?\"; exit 100",
                           {"--control", control, "--log-arrivals"}, setup);
    auto in_door = choose(*listener);
    ASSERT_TRUE(in_door);
    in_door->send(REFUSE);
    std::vector<pid_t> door =
        processes_marked_once("4321.9", [](const std::vector<pid_t>& on) { return !on.empty(); }, BOUND);
    ASSERT_EQ(door.size(), 1u);

    // Made before the listener became another user: the starting user's, for it alone.
    struct stat st {};
    ASSERT_EQ(::lstat(control.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    auto in_menu = Caller::to(listener->port());
    ASSERT_TRUE(in_menu);
    ASSERT_TRUE(in_menu->read_until_end("Quit"));
    in_menu->take();
    ChildResult listed = nodes({control});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    // The times masked; both callers typed within the last ten seconds.
    std::string got = std::regex_replace(listed.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  0:0\d)"),
                                         "YYYY-MM-DD hh:mm:ss  0:0s");
    std::string peer_door = "127.0.0.1:" + std::to_string(in_door->port());
    std::string peer_menu = "127.0.0.1:" + std::to_string(in_menu->port());
    size_t width = std::max(peer_door.size(), peer_menu.size());
    auto pad = [width](std::string text) {
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    EXPECT_EQ(got, "NODE  " + pad("PEER") + "  SINCE                IDLE  STATE\n" +
                       "1     " + pad(peer_door) + "  YYYY-MM-DD hh:mm:ss  0:0s  door " + std::to_string(door[0]) +
                       " sleep 4321.9\n" +
                       "2     " + pad(peer_menu) + "  YYYY-MM-DD hh:mm:ss  0:0s  menu\n");

    // A door finds no control socket at its path.
    in_menu->send("o");
    ASSERT_TRUE(in_menu->read_until_end(ASK));
    in_menu->take();
    in_menu->send(REFUSE);
    EXPECT_TRUE(in_menu->read_to_end());
    EXPECT_EQ(in_menu->take(), "lightbar: " + control + ": No such file or directory\r\nstatus 1\r\n");

    // Another listener cannot take the socket over.
    ChildProcess second(Listener::command({BINARY, "serve"}, {"--listen", "127.0.0.1:0", "--control", control, config_}),
                        ChildProcess::Input::pipe);
    ChildResult refused = finish(second);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "lightbar: --control " + control + ": another listener answers on it\n");

    ChildResult hung = nodes({control, "--hang-up", "1"});
    EXPECT_EQ(hung.status, 0);
    EXPECT_EQ(hung.out, "hung up node 1\n");
    EXPECT_EQ(hung.err, "");
    EXPECT_TRUE(in_door->read_to_end());
    std::vector<std::string> expected = {
        listening(listener->port()),
        "lightbar: 127.0.0.1 port " + std::to_string(in_door->port()) + " node 1: arrived",
        "lightbar: 127.0.0.1 port " + std::to_string(in_menu->port()) + " node 2: arrived",
        logged(*in_menu, "2", "chosen \"o\""),
        "lightbar: node 1 (" + peer_door + "): hung up by the sysop",
        logged(*in_door, "1", "signal (SIGHUP)"),
    };
    EXPECT_EQ(listener->lines(expected.size()), expected);
    EXPECT_EQ(processes_marked("4321.9"), std::vector<pid_t>{});
    // Neither call left its directory behind.
    EXPECT_EQ(entries_of(calls), std::vector<std::string>{});

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case after[] = {
        {{control}, 0, "NODE  PEER  SINCE  IDLE  STATE\n", ""},
        {{control, "--hang-up", "1"}, 1, "", "lightbar: no caller on node 1\n"},
        {{control, "--hang-up", "0"}, 2, "",
         "lightbar: --hang-up: N must be a node, 1 or more\nTry 'lightbar --help' for more information.\n"},
        {{dir_ + "/none"}, 1, "", "lightbar: " + dir_ + "/none: No such file or directory\n"},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(c.args.back());
        ChildResult result = nodes(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace lightbar::testing
