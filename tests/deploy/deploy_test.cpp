// The deployment files of contrib/ as a sysop installs them: xinetd and
// tcpserver started from their own configuration (with the user, the
// address and the port a test can use), HAProxy's per-address limit in
// front of a backend that has none, the session script's ending by a
// signal, and the example script inside a shell loop that owns its input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer.h"
#include "tests/support/pty_run.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skip.h"

namespace lightbar::testing {
namespace {

const std::string BINARY = LIGHTBAR_BINARY;
const std::string SOURCE = LIGHTBAR_SOURCE_DIR;
const std::string EXAMPLE = SOURCE + "/examples/menu.cfg";
const std::string SESSION = SOURCE + "/contrib/lightbar-session";

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `text` with the one occurrence of `from` replaced by `to`; a file of
// contrib/ that no longer has the line fails the test instead of testing
// something else.
std::string substitute(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in the file";
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "\"" << from << "\" more than once";
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// What the caller's terminal makes of the bytes: telnet's commands
// (negotiations of three bytes, IAC IAC for 255) taken out, CR NUL as CR.
std::string without_telnet(const std::string& wire)
{
    std::string out;
    for (size_t i = 0; i < wire.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(wire[i]);
        if (c == 0xff && i + 1 < wire.size()) {
            unsigned char command = static_cast<unsigned char>(wire[i + 1]);
            if (command == 0xff)
                out += wire[++i];
            else
                i += command >= 0xfb ? 2 : 1;
        } else if (c == 0 && i > 0 && wire[i - 1] == '\r') {
            continue;
        } else {
            out += wire[i];
        }
    }
    return out;
}

// The text of the screen after `bytes`.
std::string screen_text(const std::string& bytes)
{
    VtermScreen screen;
    screen.feed(bytes);
    return screen.all_text();
}

// What the example menu paints, as a scripted run draws it.
std::string example_paint()
{
    // No key comes: nothing is handed back on standard output but the paint.
    ChildProcess run({BINARY, "run", EXAMPLE, "--screen", "/dev/stdout"}, ChildProcess::Input::pipe);
    run.close_input();
    run.wait();
    return run.out();
}

// A process as /proc shows it.
struct Process {
    pid_t pid = 0;
    char state = '?';  // 'Z': ended, not yet reaped
    pid_t parent = 0;
    pid_t group = 0;
    uid_t user = 0;
};

std::vector<Process> processes()
{
    std::vector<Process> found;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = proc ? ::readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;  // not a process
        std::string dir = std::string("/proc/") + entry->d_name;
        // Read with read(2): a process that ends meanwhile makes it fail.
        char buffer[1024];
        ssize_t count = -1;
        int fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            count = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
        }
        struct stat owner {};
        if (count <= 0 || ::stat(dir.c_str(), &owner) != 0)
            continue;
        std::string stat(buffer, static_cast<size_t>(count));
        size_t name_end = stat.rfind(')');
        Process p;
        p.pid = std::atoi(entry->d_name);
        p.user = owner.st_uid;
        int parent = 0, group = 0;
        if (name_end != std::string::npos &&
            std::sscanf(stat.c_str() + name_end + 1, " %c %d %d", &p.state, &parent, &group) == 3) {
            p.parent = parent;
            p.group = group;
            found.push_back(p);
        }
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// The processes of group `group` that have not ended (an ended one whose
// parent was the shell stays a zombie until the system reaps it).
std::vector<Process> live_in_group(pid_t group)
{
    std::vector<Process> live;
    for (const Process& p : processes())
        if (p.group == group && p.state != 'Z')
            live.push_back(p);
    return live;
}

uid_t nobody()
{
    const struct passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : static_cast<uid_t>(-1);  // no such user: no process matches
}

// The users the live children of `parent` run as.
std::vector<uid_t> users_of_children(pid_t parent)
{
    std::vector<uid_t> users;
    for (const Process& p : processes())
        if (p.parent == parent && p.state != 'Z')
            users.push_back(p.user);
    return users;
}

// One caller through a listener on `port`: the first paint, Down and Enter
// (the item "Save", whose key s the session script has no action for, so
// it says so and shows the menu again), then q, the item the script ends
// the session on.  Each screen is the whole screen the caller sees.  The
// session, a child of the listener `listener`, runs as nobody.
void serve_one_caller(int port, pid_t listener)
{
    const std::string paint = example_paint();
    ASSERT_NE(paint.find("About"), std::string::npos);
    Peer peer(connect_loopback(port, Milliseconds(5000)));
    auto shows = [](const std::string& text) {
        return [text](const std::string& received) { return screen_text(without_telnet(received)) == text; };
    };
    const std::string menu = screen_text(paint);
    EXPECT_TRUE(peer.read_until(shows(menu))) << screen_text(without_telnet(peer.received()));
    EXPECT_EQ(users_of_children(listener), std::vector<uid_t>{nobody()});
    peer.send(std::string("\x1b[B\r\0", 5));
    const std::string said = screen_text("The key s has no action yet.\r\n" + paint);
    EXPECT_TRUE(peer.read_until(shows(said))) << screen_text(without_telnet(peer.received()));
    peer.send("q");
    EXPECT_TRUE(peer.read_to_end()) << "the session did not end";
    EXPECT_EQ(screen_text(without_telnet(peer.received())), screen_text("Goodbye.\r\n"));
}

// The listeners run here as root (as the suite does) and start each session
// as nobody, which reads only the source tree and the built program.
class DeployTest : public ScratchDirTest {};

// ---- xinetd ----------------------------------------------------------------

// contrib/xinetd/`name` as the test runs it: as nobody, on 127.0.0.1:`port`,
// the session script and the example menu of the source tree, with the
// built program, its log lines kept off the machine's system log.
std::string xinetd_service(const std::string& name, const std::string& bind, int port)
{
    std::string text = read_text(SOURCE + "/contrib/xinetd/" + name);
    text = substitute(text, "user            = lightbar", "user            = nobody");
    text = substitute(text, "group           = lightbar", "group           = nogroup");
    text = substitute(text, "bind            = " + bind, "bind            = 127.0.0.1");
    text = substitute(text, "port            = 2323", "port            = " + std::to_string(port));
    text = substitute(text, "server          = /usr/local/bin/lightbar-session", "server          = " + SESSION);
    text = substitute(text, "server_args     = --telnet /etc/lightbar/menu.cfg",
                      "server_args     = --telnet " + EXAMPLE + "\n    env             = LIGHTBAR=" + BINARY +
                          " LIGHTBAR_SYSLOG_SOCKET=/nonexistent/log");  // standard error is the socket: lines to no log
    return text;
}

// xinetd in the foreground with a configuration that includes nothing but
// contrib/xinetd/`name` (substituted as above), on a free port (set in
// `port`; another port is tried when the one chosen was taken meanwhile).
std::unique_ptr<ChildProcess> start_xinetd(const std::string& dir, const std::string& name, const std::string& bind,
                                           int& port)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = free_loopback_port();
        std::string here = dir + "/xinetd-" + std::to_string(attempt);
        ::mkdir(here.c_str(), 0755);
        ::mkdir((here + "/xinetd.d").c_str(), 0755);
        std::ofstream(here + "/xinetd.d/" + name) << xinetd_service(name, bind, port);
        std::ofstream(here + "/xinetd.conf") << "defaults\n{\n}\nincludedir " << here << "/xinetd.d\n";
        std::string log = here + "/log";
        auto xinetd = std::make_unique<ChildProcess>(
            std::vector<std::string>{XINETD_PROGRAM, "-dontfork", "-f", here + "/xinetd.conf", "-filelog", log},
            ChildProcess::Input::pipe);
        std::string said;
        xinetd->collect_until(
            [&] {
                said = read_text(log);
                return said.find("Started working") != std::string::npos || xinetd->ended();
            },
            Milliseconds(5000));
        if (said.find("Started working: 1 available service") != std::string::npos)
            return xinetd;
        // No service: the port was taken meanwhile (xinetd goes on without it).
        bool taken = said.find("Started working: 0 available services") != std::string::npos;
        xinetd->signal(SIGTERM);
        xinetd->wait(Milliseconds(5000));
        if (!taken) {
            ADD_FAILURE() << "xinetd did not start:\n" << said << xinetd->err();
            return nullptr;
        }
    }
    ADD_FAILURE() << "no free port for xinetd";
    return nullptr;
}

TEST_F(DeployTest, XinetdServesACallerFromTheContribService)
{
    LIGHTBAR_REQUIRE_TOOL(XINETD_PROGRAM, "xinetd");
    int port = -1;
    auto xinetd = start_xinetd(dir_, "lightbar", "127.0.0.1", port);
    ASSERT_TRUE(xinetd);
    serve_one_caller(port, xinetd->pid());
    xinetd->signal(SIGTERM);
    EXPECT_FALSE(xinetd->wait(Milliseconds(5000)).timed_out);
}

// ---- tcpserver ---------------------------------------------------------------

TEST_F(DeployTest, TcpserverServesACallerFromTheContribRunScript)
{
    LIGHTBAR_REQUIRE_TOOL(TCPSERVER_PROGRAM, "tcpserver");
    const std::string original = read_text(SOURCE + "/contrib/tcpserver/run");
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = free_loopback_port();
        std::string run = original;
        run = substitute(run, "address=127.0.0.1\n", "address=127.0.0.1\n");
        run = substitute(run, "port=2323\n", "port=" + std::to_string(port) + "\n");
        run = substitute(run, "user=lightbar\n", "user=nobody\n");
        run = substitute(run, "/usr/local/bin/lightbar-session --telnet /etc/lightbar/menu.cfg",
                         SESSION + " --telnet " + EXAMPLE);
        std::string script = write("run-" + std::to_string(attempt), run);
        ChildSetup setup;
        setup.environment = {"LIGHTBAR=" + BINARY};
        ChildProcess tcpserver({"/bin/sh", script}, setup);
        // The run script sends tcpserver's messages to standard output.
        ASSERT_TRUE(tcpserver.collect_until(
            [&] { return tcpserver.out().find("tcpserver: ") != std::string::npos || tcpserver.ended(); },
            Milliseconds(5000)))
            << tcpserver.err();
        if (tcpserver.out().find("address already used") != std::string::npos)
            continue;
        ASSERT_EQ(tcpserver.out(), "tcpserver: status: 0/200\n") << tcpserver.err();
        serve_one_caller(port, tcpserver.pid());
        tcpserver.signal(SIGTERM);
        EXPECT_FALSE(tcpserver.wait(Milliseconds(5000)).timed_out);
        return;
    }
    FAIL() << "no free port for tcpserver";
}

// ---- HAProxy in front of a backend -------------------------------------------

// A connection to 127.0.0.1:`port` from the loopback address `source`
// (127.0.0.2 and 127.0.0.3 stand for two callers' machines).
int connect_from(const std::string& source, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(DeployTest, HaproxyLimitsEachCallersAddressAndTheBackendDoesNot)
{
    LIGHTBAR_REQUIRE_TOOL(XINETD_PROGRAM, "xinetd");
    LIGHTBAR_REQUIRE_TOOL(HAPROXY_PROGRAM, "haproxy");
    int backend_port = -1;
    auto xinetd = start_xinetd(dir_, "lightbar-backend", "10.0.0.11", backend_port);
    ASSERT_TRUE(xinetd);

    std::string config = read_text(SOURCE + "/contrib/haproxy/lightbar.cfg");
    config = substitute(config,
                        "    server menu1 10.0.0.11:2323 check maxconn 200\n"
                        "    server menu2 10.0.0.12:2323 check maxconn 200\n"
                        "    server menu3 10.0.0.13:2323 check maxconn 200\n",
                        "    server menu1 127.0.0.1:" + std::to_string(backend_port) + " maxconn 200\n");
    std::unique_ptr<ChildProcess> haproxy;
    int port = -1;
    for (int attempt = 0; attempt < 5 && !haproxy; ++attempt) {
        port = free_loopback_port();
        std::string path = write("haproxy.cfg", substitute(config, "bind 192.0.2.10:23",
                                                           "bind 127.0.0.1:" + std::to_string(port)));
        auto started = std::make_unique<ChildProcess>(std::vector<std::string>{HAPROXY_PROGRAM, "-db", "-f", path},
                                                      ChildProcess::Input::pipe);
        // Listening once a caller is served through it; a port taken
        // meanwhile makes haproxy end at once.
        int probe = -1;
        started->collect_until([&] { return (probe = connect_from("127.0.0.9", port)) >= 0 || started->ended(); },
                               Milliseconds(5000));
        Peer through(probe);
        bool served = probe >= 0 && through.read_until([&](const std::string& r) {
            return r.find("About") != std::string::npos;
        });
        through.close();
        if (served && !started->ended())
            haproxy = std::move(started);
        else
            ASSERT_NE(started->err().find("cannot bind"), std::string::npos) << started->err();
    }
    ASSERT_TRUE(haproxy) << "no free port for haproxy";

    // Four callers from one address are served, the fifth is closed
    // without a byte; two from another address are served meanwhile, six
    // sessions on the backend that all come from the balancer's address.
    const std::string first = "About";
    std::vector<std::unique_ptr<Peer>> callers;
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}) {
        callers.push_back(std::make_unique<Peer>(connect_from(source, port)));
        EXPECT_TRUE(callers.back()->read_until(
            [&](const std::string& r) { return r.find(first) != std::string::npos; }))
            << "caller " << callers.size() << " from " << source;
    }
    Peer fifth(connect_from("127.0.0.2", port));
    EXPECT_TRUE(fifth.read_to_end());
    EXPECT_EQ(fifth.received(), "");
    for (const char* source : {"127.0.0.3", "127.0.0.3"}) {
        callers.push_back(std::make_unique<Peer>(connect_from(source, port)));
        EXPECT_TRUE(callers.back()->read_until(
            [&](const std::string& r) { return r.find(first) != std::string::npos; }))
            << "caller " << callers.size() << " from " << source;
    }
    // Once one of the first four leaves, its address has room again.
    callers.front()->close();
    bool served = false;
    for (int tries = 0; tries < 50 && !served; ++tries) {
        Peer again(connect_from("127.0.0.2", port));
        served = again.read_until([&](const std::string& r) { return r.find(first) != std::string::npos; },
                                  Milliseconds(2000));
        if (!served)
            xinetd->collect_for(Milliseconds(20));  // the balancer has not yet seen the close
    }
    EXPECT_TRUE(served);

    callers.clear();
    haproxy->signal(SIGTERM);
    EXPECT_FALSE(haproxy->wait(Milliseconds(5000)).timed_out);
    xinetd->signal(SIGTERM);
    EXPECT_FALSE(xinetd->wait(Milliseconds(5000)).timed_out);
}

// ---- The session script ----------------------------------------------------

// Nothing is left behind when the session's process group gets the signal
// of a hang-up or of a stop (as a closed SSH connection and systemd send
// them): no file in its TMPDIR, no process, the terminal's mode as before.
TEST_F(DeployTest, TheSessionScriptLeavesNothingWhenASignalEndsIt)
{
    std::string tmp = dir_ + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    for (int signo : {SIGTERM, SIGHUP}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(strsignal(signo)) + ", round " + std::to_string(round + 1));
            ChildSetup setup;
            setup.terminal = true;
            setup.input = setup.output = Stream::terminal;
            setup.environment = {"LIGHTBAR=" + BINARY, "TMPDIR=" + tmp};
            ChildProcess session({"/bin/sh", SESSION, EXAMPLE}, setup);
            ASSERT_TRUE(session.collect_until([&] { return session.screen().find("About") != std::string::npos; }));
            ::kill(-session.pid(), signo);
            ChildEnd end = session.wait(Milliseconds(5000));
            EXPECT_FALSE(end.timed_out);
            EXPECT_FALSE(end.exited);
            EXPECT_EQ(end.signal, signo);
            // The menu ends by the same signal, after it has put the terminal back.
            bool gone = false;
            for (int waited = 0; waited < 500 && !(gone = live_in_group(session.pid()).empty()); ++waited)
                session.collect_for(Milliseconds(10));
            EXPECT_TRUE(gone) << "a process of the session is still there";
            EXPECT_TRUE(same_modes(session.initial_modes(), session.modes_now()));
            DIR* listing = ::opendir(tmp.c_str());
            ASSERT_NE(listing, nullptr);
            std::vector<std::string> left;
            while (struct dirent* entry = ::readdir(listing))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    left.push_back(entry->d_name);
            ::closedir(listing);
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

// On a terminal (an SSH login) the action's message stays on the screen
// with the next menu, as over a connection: the menu is painted over the
// message instead of on the alternate screen that would hide it.
TEST_F(DeployTest, TheSessionScriptShowsAnActionsMessageWithTheNextMenuOnATerminal)
{
    const std::string paint = example_paint();
    ChildSetup setup;
    setup.input = setup.output = Stream::terminal;
    setup.environment = {"LIGHTBAR=" + BINARY};
    PtyRun session;
    ASSERT_TRUE(session.start({"/bin/sh", SESSION, EXAMPLE}, setup));
    auto shows = [](const std::string& text) { return [text](const VtermScreen& s) { return s.all_text() == text; }; };
    ASSERT_TRUE(session.wait_for(shows(screen_text(paint)))) << session.screen().all_text();
    session.send("\r");
    EXPECT_TRUE(session.wait_for(shows(screen_text("The key o has no action yet.\r\n" + paint))))
        << session.screen().all_text();
    EXPECT_FALSE(session.screen().alternate_screen());
    session.send("q");
    ASSERT_TRUE(session.wait_exit());
    EXPECT_TRUE(session.exited());
    EXPECT_EQ(session.status(), 0);
    EXPECT_EQ(session.screen().all_text(), screen_text("Goodbye.\r\n"));
    EXPECT_TRUE(same_modes(session.mode_before(), session.mode_now()));
}

// Every menu of the session has an idle limit, on a terminal too (an SSH
// login has no other): set by the option or by the environment, it ends
// the session that gets no key.
TEST_F(DeployTest, TheSessionScriptEndsAMenuThatGetsNoKey)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
    } cases[] = {
        {"option", {"/bin/sh", SESSION, "--idle-timeout", "1", EXAMPLE}, {}},
        {"environment", {"/bin/sh", SESSION, EXAMPLE}, {"LIGHTBAR_IDLE_TIMEOUT=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.input = setup.output = Stream::terminal;
        setup.environment = c.environment;
        setup.environment.push_back("LIGHTBAR=" + BINARY);
        PtyRun session;
        ASSERT_TRUE(session.start(c.args, setup));
        ASSERT_TRUE(session.wait_for([](const VtermScreen& s) { return s.all_text().find("About") != std::string::npos; }));
        ASSERT_TRUE(session.wait_exit(10000)) << "no idle limit";
        EXPECT_TRUE(session.exited());
        EXPECT_EQ(session.status(), 0);
        EXPECT_EQ(session.err(), "lightbar: no key for 1 second\n");
        EXPECT_TRUE(same_modes(session.mode_before(), session.mode_now()));
    }
}

// ---- The example script ------------------------------------------------------

// examples/choose.sh in a `while read` loop on a terminal: the keys come
// from the terminal, every line of the loop's input reaches the loop, and
// the program is found beside the script's tree (no $LIGHTBAR, none on
// the PATH) as build/lightbar.
TEST_F(DeployTest, TheExampleScriptRunsInAReadLoopAndFindsTheBuiltProgram)
{
    // A tree of the script, the menu and build/lightbar, wherever the build is.
    ::mkdir((dir_ + "/examples").c_str(), 0755);
    ::mkdir((dir_ + "/build").c_str(), 0755);
    ASSERT_EQ(::symlink((SOURCE + "/examples/choose.sh").c_str(), (dir_ + "/examples/choose.sh").c_str()), 0);
    ASSERT_EQ(::symlink(EXAMPLE.c_str(), (dir_ + "/examples/menu.cfg").c_str()), 0);
    ASSERT_EQ(::symlink(BINARY.c_str(), (dir_ + "/build/lightbar").c_str()), 0);
    // The symbolic link's directory is the tree: the script looks beside
    // the path it was started by.
    std::string loop = "while read -r line; do sh " + dir_ + "/examples/choose.sh; echo \"$line: $?\"; done";
    ChildSetup setup;
    setup.terminal = true;
    setup.input = Stream::pipe;
    setup.output = Stream::pipe;
    ChildProcess shell({"/usr/bin/env", "-u", "LIGHTBAR", "PATH=/usr/bin:/bin", "/bin/sh", "-c", loop}, setup);
    shell.send("one\ntwo\n");
    shell.close_input();
    auto menus = [&] {
        size_t count = 0;
        for (size_t at = 0; (at = shell.screen().find("About", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    ASSERT_TRUE(shell.collect_until([&] { return menus() == 1; })) << shell.err();
    shell.type("\r");
    ASSERT_TRUE(shell.collect_until([&] { return menus() == 2; })) << shell.err();
    shell.type("s");
    ChildEnd end = shell.wait(Milliseconds(5000));
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(shell.out(), "open a file\none: 0\nsave\ntwo: 0\n");
    EXPECT_EQ(shell.err(), "");
}

// The README's example of `menu` in a `while read` loop, run as it is
// written with lightbar on the PATH: every line of the file reaches the
// loop, each menu is drawn on the terminal under its title, and the texts
// chosen are what the loop prints.
TEST_F(DeployTest, TheReadmeMenuExampleRunsInAReadLoop)
{
    std::string readme = read_file(SOURCE + "/README.md");
    std::string example;
    for (size_t at = 0; (at = readme.find("```sh\n", at)) != std::string::npos; at += 6) {
        size_t end = readme.find("```", at + 6);
        std::string block = readme.substr(at + 6, end - at - 6);
        if (block.find("while read") != std::string::npos && block.find("lightbar menu") != std::string::npos)
            example = block;
    }
    ASSERT_NE(example, "") << "no `while read` loop of lightbar menu in the README";
    ::mkdir((dir_ + "/bin").c_str(), 0755);
    ASSERT_EQ(::symlink(BINARY.c_str(), (dir_ + "/bin/lightbar").c_str()), 0);
    {
        std::ofstream(dir_ + "/files.txt") << "notes.txt\ntodo.txt\nlast.txt\n";
    }
    ChildSetup setup;
    setup.terminal = true;
    setup.input = Stream::file;
    setup.input_file = "/dev/null";
    ChildProcess shell({"/usr/bin/env", "PATH=" + dir_ + "/bin:/usr/bin:/bin", "/bin/sh", "-c",
                        "cd \"$0\" && " + example, dir_},
                       setup);
    auto titled = [&](const std::string& title) {
        return [&shell, title] { return shell.screen().find(title + "\x1b[0m") != std::string::npos; };
    };
    ASSERT_TRUE(shell.collect_until(titled("notes.txt"))) << shell.err();
    shell.type("\r");
    ASSERT_TRUE(shell.collect_until(titled("todo.txt"))) << shell.err();
    shell.type("e");
    ASSERT_TRUE(shell.collect_until(titled("last.txt"))) << shell.err();
    shell.type("\x1b");
    ChildEnd end = shell.wait(Milliseconds(5000));
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(shell.out(), "notes.txt: View\ntodo.txt: Edit\n");
    EXPECT_EQ(shell.err(), "");
}

}  // namespace
}  // namespace lightbar::testing
