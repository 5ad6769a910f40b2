// `lightbar serve` end to end: callers on loopback through the real binary.
// Each call gets the bytes `lightbar run --telnet` sends the same caller and
// ends as it does; the listener logs every ending, writes a result file per
// call, runs the sysop's command after a choice, refuses callers past its
// limits, reads the configuration again on SIGHUP, lets calls finish on
// SIGTERM, serves as another user and on the sockets systemd passes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/telnet_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/processes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/served_call.h"
#include "tests/support/websocket_frames.h"

namespace lightbar::testing {
namespace {

// One menu; its hotkeys are a letter, a character a shell would expand, and
// the key the tests name as a quit key.
const std::string MENU =
    "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 3\nmenuy1 = 2\n"
    "menu1items = 3\nmenu1_A = Open\nkey1_A = o\nmenu1_B = Price\nkey1_B = $\nmenu1_C = Quit\nkey1_C = q\n";
// The same menu with other texts.
const std::string OTHER_MENU =
    "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 3\nmenuy1 = 2\n"
    "menu1items = 1\nmenu1_A = Other\nkey1_A = o\n";

// A datagram socket at `path` standing in for the system log, or -1.
int log_socket(const std::string& path)
{
    int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    ::chmod(path.c_str(), 0666);
    return log;
}

// The next line `log` received, within the bound; false when none came.
bool logged_datagram(int log, std::string& text)
{
    struct pollfd watched = {log, POLLIN, 0};
    char buffer[1024];
    ssize_t n = ::poll(&watched, 1, static_cast<int>(BOUND.count())) == 1 ? ::recv(log, buffer, sizeof buffer, 0) : -1;
    text = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    return n > 0;
}

// What a caller does once the first paint is there.
struct Play {
    std::string keys;     // sent
    bool close = false;   // then the caller closes its side
};

class Serve : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // The listener's user reads the configuration and writes results.
        ::chmod(dir_.c_str(), 0755);
        config_ = write("menu.cfg", MENU);
        measure();
    }

    // The first paint's size for the configuration as it is now.
    void measure()
    {
        std::string screen = dir_ + "/scripted.out";
        ChildProcess run({BINARY, "run", config_, "--screen", screen}, ChildProcess::Input::pipe);
        run.close_input();
        run.wait();
        // What a telnet session sends first: the server echoes, go-ahead is
        // suppressed both ways; the caller's screen is cleared (attributes
        // reset, cursor home and hidden); then the first paint.
        paint_size_ = B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03").size() +
                      std::string("\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l").size() + read_file(screen).size();
        ASSERT_GT(paint_size_, 20u);
    }

    // Plays `play` to `caller` once the first paint has come; every byte
    // the caller got until the server closed.
    std::string played(Caller& caller, const Play& play)
    {
        EXPECT_TRUE(caller.read_size(paint_size_));
        caller.send(play.keys);
        if (play.close)
            caller.close_sending();
        EXPECT_TRUE(caller.read_to_end());
        return caller.take();
    }

    // `args` run with a connection of their own as standard input and
    // output, whose other end is `caller`'s.
    static std::unique_ptr<ChildProcess> run_connected(const std::vector<std::string>& args,
                                                       std::unique_ptr<Caller>& caller)
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ChildSetup setup;
        setup.input = setup.output = Stream::closed;
        setup.handed = {{fds[1], 0}, {fds[1], 1}};
        auto run = std::make_unique<ChildProcess>(args, setup);
        ::close(fds[1]);
        caller = std::make_unique<Caller>(fds[0]);
        return run;
    }

    // What `lightbar run --telnet` sends a caller who plays `play`, and the
    // keys it hands back.
    std::string run_telnet(const Play& play, const std::vector<std::string>& options, std::string& result)
    {
        std::string result_path = dir_ + "/run-result";
        std::vector<std::string> args = {BINARY, "run", "--telnet", config_, "--result", result_path};
        args.insert(args.end(), options.begin(), options.end());
        std::unique_ptr<Caller> caller;
        auto run = run_connected(args, caller);
        std::string bytes = played(*caller, play);
        run->wait();
        result = read_file(result_path);
        ::unlink(result_path.c_str());
        return bytes;
    }

    // The result files of --result-dir, name (without the time) to content.
    std::vector<std::pair<std::string, std::string>> results(const std::string& dir)
    {
        std::vector<std::pair<std::string, std::string>> out;
        DIR* listing = ::opendir(dir.c_str());
        while (struct dirent* entry = listing ? ::readdir(listing) : nullptr) {
            std::string name = entry->d_name;
            if (name[0] == '.')
                continue;
            // 20261222T120301Z-node3-127.0.0.1-40312
            bool timed = name.size() > 17 && name[8] == 'T' && name[15] == 'Z' && name[16] == '-';
            EXPECT_TRUE(timed) << name;
            out.emplace_back(timed ? name.substr(17) : name, read_file(dir + "/" + name));
        }
        if (listing)
            ::closedir(listing);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string results_dir()
    {
        std::string dir = dir_ + "/results";
        ::mkdir(dir.c_str(), 0777);
        ::chmod(dir.c_str(), 0777);
        return dir;
    }

    std::string config_;
    size_t paint_size_ = 0;
};

TEST_F(Serve, EachCallerGetsWhatRunTelnetSendsAndEveryEndingIsLoggedWithItsResult)
{
    std::string dir = results_dir();
    const std::vector<std::string> run_options = {"--idle-timeout", "1"};
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--result-dir", dir, config_};
    args.insert(args.begin(), run_options.begin(), run_options.end());
    Listener listener(args);
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();

    struct Case {
        Play play;
        std::string ending;
        std::string result;
    };
    const Case cases[] = {
        {Play{"o"}, "chosen \"o\"", "o"},
        {Play{"$"}, "chosen \"$\"", "$"},
        {Play{"\x03"}, "cancelled", "\x03"},
        {Play{"\x1b"}, "cancelled", "\x1b"},
        {Play{"", true}, "hung up", ""},
        {Play{""}, "idle", ""},
        {Play{B(IAC SB "\x18" IAC SE)}, "protocol error", ""},
    };
    std::vector<std::string> expected = {listening(port)};
    std::vector<std::pair<std::string, std::string>> expected_results;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        std::string run_result;
        std::string reference = run_telnet(c.play, run_options, run_result);
        auto caller = Caller::to(port);
        ASSERT_TRUE(caller);
        EXPECT_EQ(played(*caller, c.play), reference);
        EXPECT_EQ(run_result, c.result);
        // One call after another: each is on line 1.
        expected.push_back(logged(*caller, "1", c.ending));
        EXPECT_EQ(listener.lines(expected.size()), expected);
        expected_results.emplace_back("node1-127.0.0.1-" + std::to_string(caller->port()), c.result);
    }
    std::sort(expected_results.begin(), expected_results.end());
    EXPECT_EQ(results(dir), expected_results);
}

TEST_F(Serve, TheCommandOnAChoiceRunsOnATerminalWithTheKeyInItsEnvironmentThenTheMenuComesAgain)
{
    // The command says what it was given, reads a line from the caller on
    // its terminal (which echoes it), and hangs up after the choice of "o"
    // when the caller's line says so.
    // (The door sees no temporary directory of the machine, so the script
    // is on the command line.)
    std::string script = "printf 'key[%s] node %s peer %s uid %s term %s\\n' \"$LIGHTBAR_KEY\" \"$LIGHTBAR_NODE\" "
                         "\"$LIGHTBAR_PEER\" \"$(id -u)\" \"$TERM\"\n"
                         "read -r line\n"
                         "printf 'line[%s]\\n' \"$line\"\n"
                         "[ \"$line\" = bye ] && exit 100\nexit 0\n";
    std::string dir = results_dir();
    Listener listener({"--listen", "127.0.0.1:0", "--on-choice", script, "--quit-keys", "q",
                       "--result-dir", dir, config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::string uid = std::to_string(::geteuid() == 0 ? ::getpwnam("nobody")->pw_uid : ::geteuid());
    std::string run_result;
    // The first paint, framed: the run that made it hung up and so left the
    // caller's screen clean as well (the cursor below the menu's row 4),
    // which a session going on does not yet.
    const std::string frame_close = "\x1b[0m\x1b[?25h\x1b[4;1H\r\n";
    std::string first_paint = run_telnet({"", true}, {}, run_result);
    ASSERT_GT(first_paint.size(), frame_close.size());
    ASSERT_EQ(first_paint.substr(first_paint.size() - frame_close.size()), frame_close);
    first_paint.resize(first_paint.size() - frame_close.size());

    // The loop: "$" (not expanded by anyone), the menu again, "o", then
    // the command's 100 hangs up.  The first door asks the client for its
    // window size and terminal type, which this one refuses.
    auto looping = Caller::to(port);
    ASSERT_TRUE(looping);
    ASSERT_TRUE(looping->read_size(first_paint.size()));
    EXPECT_EQ(looping->take(), first_paint);
    looping->send("$");
    const std::string ask = B(IAC DO "\x1f" IAC DO "\x18");
    ASSERT_TRUE(looping->read_until_end(ask));
    EXPECT_EQ(looping->take(), "\x1b[0;30m\x1b[40m" + frame_close + ask);
    looping->send(B(IAC WONT "\x1f" IAC WONT "\x18"));
    std::string said = "key[$] node 1 peer 127.0.0.1 uid " + uid + " term ansi\r\n";
    ASSERT_TRUE(looping->read_until_end(said));
    EXPECT_EQ(looping->take(), said);
    looping->send(std::string("again\r\0", 7));
    std::string answered = "again\r\nline[again]\r\n";
    ASSERT_TRUE(looping->read_size(answered.size() + first_paint.size()));
    EXPECT_EQ(looping->take(), answered + first_paint);
    looping->send("o");
    said = "key[o] node 1 peer 127.0.0.1 uid " + uid + " term ansi\r\n";
    ASSERT_TRUE(looping->read_until_end(said));
    EXPECT_EQ(looping->take(), "\x1b[0;30m\x1b[40m" + frame_close + said);
    looping->send("bye\r\n");
    EXPECT_TRUE(looping->read_to_end());
    EXPECT_EQ(looping->take(), "bye\r\nline[bye]\r\n");
    std::vector<std::string> expected = {listening(port), logged(*looping, "1", "chosen \"o\"")};
    EXPECT_EQ(listener.lines(2), expected);

    // A quit key, and Ctrl+C, end the call as a cancel without the command.
    std::vector<std::pair<std::string, std::string>> expected_results = {
        {"node1-127.0.0.1-" + std::to_string(looping->port()), "$o"}};
    for (const char* key : {"q", "\x03"}) {
        auto leaving = Caller::to(port);
        ASSERT_TRUE(leaving);
        EXPECT_EQ(played(*leaving, {key}), run_telnet({key}, {}, run_result));
        expected.push_back(logged(*leaving, "1", "cancelled"));
        EXPECT_EQ(listener.lines(expected.size()), expected);
        expected_results.emplace_back("node1-127.0.0.1-" + std::to_string(leaving->port()), key);
    }
    std::sort(expected_results.begin(), expected_results.end());
    EXPECT_EQ(results(dir), expected_results);
}

TEST_F(Serve, AKeyThatIsNoChoiceAndCtrlSAreDroppedUnlessAnyKeyIsGiven)
{
    struct Case {
        std::vector<std::string> options;
        std::string keys;
        std::string ending;
        std::string result;
    };
    const Case cases[] = {
        {{}, "tZ\x13o", "chosen \"o\"", "o"},
        {{}, "\x13\x1b", "cancelled", "\x1b"},
        {{"--any-key"}, "t", "chosen \"t\"", "t"},
        {{"--any-key"}, "\x13", "chosen \"\\r\\r\"", "\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? c.keys : c.options[0] + " " + c.keys);
        std::string dir = results_dir();
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--result-dir", dir, config_};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        Listener listener(args);
        int port = listener.port();
        ASSERT_GT(port, 0) << listener.process().err();
        auto caller = Caller::to(port);
        ASSERT_TRUE(caller);
        played(*caller, {c.keys});
        std::vector<std::string> expected = {listening(port), logged(*caller, "1", c.ending)};
        EXPECT_EQ(listener.lines(expected.size()), expected);
        std::vector<std::pair<std::string, std::string>> expected_results = {
            {"node1-127.0.0.1-" + std::to_string(caller->port()), c.result}};
        EXPECT_EQ(results(dir), expected_results);
        std::filesystem::remove_all(dir);
    }
}

// The result file's name for a call from 127.0.0.1:`port` on line 1 that
// started at `when`.
std::string result_name(std::time_t when, int port)
{
    struct tm utc;
    ::gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(stamp) + "-node1-127.0.0.1-" + std::to_string(port);
}

TEST_F(Serve, AResultFileNeitherReplacesNorFollowsWhatIsAtItsNameAndOnlyItsGroupMayReadIt)
{
    std::string dir = results_dir();
    std::string target = write("target", "kept");
    ::chmod(target.c_str(), 0666);
    // Under no mask at all: the file's mode is the listener's own choice.
    mode_t mask = ::umask(0);
    Listener listener({"--listen", "127.0.0.1:0", "--result-dir", dir, config_});
    ::umask(mask);
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::string result;
    std::string chosen = run_telnet({"o"}, {}, result);
    std::vector<std::string> expected = {listening(port)};
    // What stands at each name the call may take (its start, to the
    // second, is not known beforehand): a file, a link to another file,
    // nothing.
    enum class There { file, link, nothing };
    for (There there : {There::file, There::link, There::nothing}) {
        SCOPED_TRACE(there == There::file ? "a file" : there == There::link ? "a link" : "nothing");
        std::vector<std::string> names;
        auto caller = Caller::to(port, "127.0.0.1", 0, [&](int own) {
            std::time_t now = std::time(nullptr);
            for (std::time_t when = now - 2; there != There::nothing && when <= now + 30; ++when) {
                names.push_back(dir + "/" + result_name(when, own));
                if (there == There::file) {
                    write(names.back().substr(dir_.size() + 1), "before");
                    ::chmod(names.back().c_str(), 0666);  // the listener's user could write it
                } else if (there == There::link) {
                    ASSERT_EQ(::symlink(target.c_str(), names.back().c_str()), 0);
                }
            }
        });
        ASSERT_TRUE(caller);
        EXPECT_EQ(played(*caller, {"o"}), chosen);
        std::vector<std::string> lines = listener.lines(expected.size() + (there == There::nothing ? 1 : 2));
        if (there != There::nothing) {
            // The one complaint names one of those names.
            std::string complaint = lines.size() > expected.size() ? lines[expected.size()] : "";
            std::string path = complaint.substr(0, complaint.rfind(':'));
            path.erase(0, std::min(path.size(), std::string("lightbar: ").size()));
            EXPECT_EQ(std::count(names.begin(), names.end(), path), 1) << complaint;
            expected.push_back("lightbar: " + path + ": File exists");
        }
        expected.push_back(logged(*caller, "1",
                                  there == There::nothing ? "chosen \"o\"" : "chosen \"o\" (result not written: File exists)"));
        EXPECT_EQ(lines, expected);
        for (const std::string& name : names) {
            struct stat info;
            ASSERT_EQ(::lstat(name.c_str(), &info), 0) << name;
            EXPECT_EQ(S_ISLNK(info.st_mode), there == There::link) << name;
            if (there == There::file) {
                EXPECT_EQ(read_file(name), "before") << name;
            }
            ::unlink(name.c_str());
        }
        EXPECT_EQ(read_file(target), "kept");
        if (there == There::nothing) {
            std::vector<std::pair<std::string, std::string>> written = {
                {"node1-127.0.0.1-" + std::to_string(caller->port()), "o"}};
            EXPECT_EQ(results(dir), written);
            DIR* listing = ::opendir(dir.c_str());
            while (struct dirent* entry = listing ? ::readdir(listing) : nullptr) {
                struct stat info;
                if (entry->d_name[0] != '.' && ::stat((dir + "/" + entry->d_name).c_str(), &info) == 0) {
                    EXPECT_EQ(info.st_mode & 07777, 0640u) << entry->d_name;
                }
            }
            if (listing)
                ::closedir(listing);
        }
    }
}

TEST_F(Serve, TheCommandOnAChoiceIsGoneSoonAfterTheCallersProcessIsKilled)
{
    // The command waits on the caller, who sends nothing more; it is found
    // by its command line, and its caller's process as its first ancestor
    // outside the door's own process namespace (the namespace of the tests).
    Listener listener({"--listen", "127.0.0.1:0", "--on-choice", "exec sleep 4321.6", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller && caller->read_size(paint_size_));
    caller->send("o");
    std::vector<pid_t> command =
        processes_marked_once("4321.6", [](const std::vector<pid_t>& on) { return !on.empty(); }, BOUND);
    ASSERT_EQ(command.size(), 1u) << "the command did not start";
    auto namespace_of = [](pid_t pid) {
        char link[64] = {};
        std::string path = "/proc/" + std::to_string(pid) + "/ns/pid";
        ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    };
    std::string ours = namespace_of(::getpid());
    ASSERT_FALSE(ours.empty());
    pid_t call = command[0];
    while (call > 1 && namespace_of(call) != ours)
        call = parent_of(call);
    ASSERT_GT(call, 1);
    ASSERT_NE(call, listener.process().pid());
    ASSERT_EQ(::kill(call, SIGKILL), 0);
    std::vector<pid_t> left =
        processes_marked_once("4321.6", [](const std::vector<pid_t>& on) { return on.empty(); }, BOUND);
    EXPECT_EQ(left, std::vector<pid_t>{});
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    std::vector<std::string> expected = {listening(port), logged(*caller, "1", "signal (SIGKILL)")};
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

TEST_F(Serve, TellsCallersPastTheLimitsThatTheLinesAreBusy)
{
    Listener listener({"--listen", "127.0.0.1:0", "--max-callers", "2", "--max-per-address", "1", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto first = Caller::to(port, "127.0.0.1");
    ASSERT_TRUE(first && first->read_size(paint_size_));
    auto same_address = Caller::to(port, "127.0.0.1");
    ASSERT_TRUE(same_address && same_address->read_to_end());
    EXPECT_EQ(same_address->take(), "all lines are busy\r\n");
    auto second = Caller::to(port, "127.0.0.2");
    ASSERT_TRUE(second && second->read_size(paint_size_));
    auto third = Caller::to(port, "127.0.0.3");
    ASSERT_TRUE(third && third->read_to_end());
    EXPECT_EQ(third->take(), "all lines are busy\r\n");
    second->send("o");
    EXPECT_TRUE(second->read_to_end());
    std::vector<std::string> expected = {
        listening(port),
        logged(*same_address, "-", "busy (limit of 1 per address)"),
        logged(*third, "-", "busy (limit of 2 callers)", "127.0.0.3"),
        logged(*second, "2", "chosen \"o\"", "127.0.0.2"),
    };
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

TEST_F(Serve, ABalancersCallerIsServedUnderTheAddressOfItsProxyHeaderAndGarbageIsRefused)
{
    std::string result;
    std::string chosen = run_telnet({"o"}, {}, result);
    Listener listener({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.2/32", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    v2 += std::string("\xc6\x33\x64\x07\x7f\x00\x00\x01\x9d\x78\x00\x17", 12);  // 198.51.100.7:40312
    const std::string v1 = "PROXY TCP4 203.0.113.9 127.0.0.1 5555 23\r\n";
    std::vector<std::string> expected = {listening(port)};
    for (const std::string& header : {v1, v2}) {
        auto balanced = Caller::to(port, "127.0.0.2");
        ASSERT_TRUE(balanced);
        balanced->send(header);
        EXPECT_EQ(played(*balanced, {"o"}), chosen);
        expected.push_back(header == v1 ? "lightbar: 203.0.113.9 port 5555 node 1: chosen \"o\", T s"
                                        : "lightbar: 198.51.100.7 port 40312 node 1: chosen \"o\", T s");
        EXPECT_EQ(listener.lines(expected.size()), expected);
    }
    auto garbage = Caller::to(port, "127.0.0.2");
    ASSERT_TRUE(garbage);
    garbage->send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(garbage->read_to_end());
    EXPECT_EQ(garbage->take(), "");
    expected.push_back(logged(*garbage, "-", "refused (the connection does not start with a PROXY protocol header)",
                              "127.0.0.2"));
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

// Kills the listener's prepared process until it is made no more: from
// then on each caller's process is forked from the listener.
void stop_preparing(Listener& listener, std::vector<std::string>& expected)
{
    auto one = [](const std::vector<pid_t>& children) { return children.size() == 1; };
    for (int restart = 0; restart <= 3; ++restart) {
        std::vector<pid_t> prepared = children_once(listener.process().pid(), one);
        ASSERT_EQ(prepared.size(), 1u);
        ::kill(prepared[0], SIGKILL);
        expected.push_back(restart < 3 ? "lightbar: the menu is prepared for callers again"
                                       : "lightbar: the menu could not be made ready for callers: each caller's "
                                         "process starts it afresh");
        ASSERT_EQ(listener.lines(expected.size()), expected);
    }
}

// A caller who came through no balancer and sends nothing until the menu
// is painted: first bytes that may start a PROXY header are no keys while
// the rest may yet come.  Once they are a whole signature the call is
// refused, nothing handed back; once they start none, or when no more
// comes, they are keys as usual.  So for callers' processes forked from the
// prepared menu and from the listener alike.
TEST_F(Serve, APROXYHeaderSplitAfterTheFirstPaintByACallerWhoIsNoBalancerIsRefused)
{
    std::string dir = results_dir();
    std::string result;
    // What a caller who breaks the protocol gets: the paint, then the end.
    std::string broken = run_telnet({B(IAC SB "\x18" IAC SE)}, {}, result);
    Listener listener({"--listen", "127.0.0.1:0", "--result-dir", dir, config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    v2 += std::string("\xc6\x33\x64\x07\x7f\x00\x00\x01\x9d\x78\x00\x17", 12);  // 198.51.100.7:40312
    struct Case {
        std::string first;  // sent once the first paint has come
        std::string rest;   // sent when nothing has come back for a moment ("": nothing more)
        bool refused;
    };
    const Case cases[] = {
        {"PROX", "Y TCP4 198.18.0.7 198.18.0.1 40312 23\r\n", true},
        {v2.substr(0, 5), v2.substr(5), true},
        {"P", "o", false},  // no signature starts so: a key the menu drops, then a choice
        {"\r\n", "", false},  // Enter, once no more has come
    };
    std::vector<std::string> expected = {listening(port)};
    std::vector<std::pair<std::string, std::string>> expected_results;
    for (bool prepared : {true, false}) {
        if (!prepared)
            stop_preparing(listener, expected);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.first) + (prepared ? " prepared" : " afresh"));
            std::string keys;
            std::string reference = c.refused ? broken : run_telnet({c.first + c.rest}, {"--hotkeys-only"}, keys);
            auto caller = Caller::to(port);
            ASSERT_TRUE(caller && caller->read_size(paint_size_));
            caller->send(c.first);
            if (!c.rest.empty()) {
                EXPECT_TRUE(caller->silent_for(Milliseconds(50)));
                caller->send(c.rest);
            }
            EXPECT_TRUE(caller->read_to_end());
            EXPECT_EQ(caller->take(), reference);
            expected.push_back(logged(*caller, "1",
                                      c.refused ? "refused (a PROXY header from an address not allowed to send one)"
                                                : "chosen \"" + keys + "\""));
            EXPECT_EQ(listener.lines(expected.size()), expected);
            if (!c.refused)
                expected_results.emplace_back("node1-127.0.0.1-" + std::to_string(caller->port()), keys);
        }
    }
    std::sort(expected_results.begin(), expected_results.end());
    EXPECT_EQ(results(dir), expected_results);
}

TEST_F(Serve, OnSighupLaterCallersGetTheNewConfigurationUnlessItFailsItsCheck)
{
    std::string result;
    std::string first_menu = run_telnet({"o"}, {}, result);
    write("menu.cfg", OTHER_MENU);
    measure();
    std::string other_menu = run_telnet({"o"}, {}, result);
    ASSERT_NE(first_menu, other_menu);
    write("menu.cfg", MENU);
    measure();

    Listener listener({"--listen", "127.0.0.1:0", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto before = Caller::to(port);
    ASSERT_TRUE(before && before->read_size(paint_size_));

    write("menu.cfg", OTHER_MENU);
    measure();
    listener.process().signal(SIGHUP);
    std::vector<std::string> expected = {listening(port), "lightbar: configuration read again for the callers to come"};
    ASSERT_EQ(listener.lines(expected.size()), expected);
    auto after = Caller::to(port);
    ASSERT_TRUE(after);
    EXPECT_EQ(played(*after, {"o"}), other_menu);
    expected.push_back(logged(*after, "2", "chosen \"o\""));
    ASSERT_EQ(listener.lines(expected.size()), expected);

    write("menu.cfg", "");  // no menus: an error for the check
    listener.process().signal(SIGHUP);
    expected.push_back("lightbar: configuration refused, the one before kept: " + config_ +
                       ": error: menus is missing: the plug-in reads 0 and draws no menu");
    ASSERT_EQ(listener.lines(expected.size()), expected);
    auto refused = Caller::to(port);
    ASSERT_TRUE(refused);
    EXPECT_EQ(played(*refused, {"o"}), other_menu);
    expected.push_back(logged(*refused, "2", "chosen \"o\""));
    ASSERT_EQ(listener.lines(expected.size()), expected);

    // The caller who came first still has the first menu.
    before->send("o");
    EXPECT_TRUE(before->read_to_end());
    EXPECT_EQ(before->take(), first_menu);
    expected.push_back(logged(*before, "1", "chosen \"o\""));
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

// CONFIG replaced by what cannot be read as a file (a directory, a FIFO
// nobody writes, an endless device, one past the reader's bounds): the
// listener does not wait or abort; it keeps the configuration before, says
// so in one line, and serves on.
TEST_F(Serve, OnSighupAConfigurationThatIsNoFileWithinBoundsIsRefusedAndTheOldOneKept)
{
    std::string result;
    std::string menu = run_telnet({"o"}, {}, result);
    std::string link = dir_ + "/link.cfg";
    ASSERT_EQ(::symlink(config_.c_str(), link.c_str()), 0);
    Listener listener({"--listen", "127.0.0.1:0", link});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::string large = dir_ + "/large.cfg";
    ASSERT_EQ(::truncate(write("large.cfg", "").c_str(), (off_t(64) << 20) + 1), 0);
    std::string fifo = dir_ + "/fifo.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string target;
        std::string why;
    } cases[] = {
        {dir_, "Is a directory"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {large, "file too large"},
    };
    std::vector<std::string> expected = {listening(port)};
    int node = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        listener.process().signal(SIGHUP);
        expected.push_back("lightbar: configuration not read again, the one before kept: " + link + ": " + c.why);
        ASSERT_EQ(listener.lines(expected.size()), expected);
        auto caller = Caller::to(port);
        ASSERT_TRUE(caller);
        EXPECT_EQ(played(*caller, {"o"}), menu);
        expected.push_back(logged(*caller, std::to_string(node), "chosen \"o\""));
        ASSERT_EQ(listener.lines(expected.size()), expected);
    }
}

TEST_F(Serve, OnSigtermCallsOnFinishNoneIsTakenAndASecondSigtermEndsThem)
{
    std::string result;
    std::string chosen = run_telnet({"o"}, {}, result);
    Listener listener({"--listen", "127.0.0.1:0", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto finishing = Caller::to(port), ended = Caller::to(port);
    ASSERT_TRUE(finishing && finishing->read_size(paint_size_));
    ASSERT_TRUE(ended && ended->read_size(paint_size_));
    ended->take();

    listener.process().signal(SIGTERM);
    std::vector<std::string> expected = {listening(port), "lightbar: stopped listening, 2 callers on"};
    ASSERT_EQ(listener.lines(expected.size()), expected);
    EXPECT_FALSE(Caller::to(port));
    finishing->send("o");
    EXPECT_TRUE(finishing->read_to_end());
    EXPECT_EQ(finishing->take(), chosen);
    expected.push_back(logged(*finishing, "1", "chosen \"o\""));
    ASSERT_EQ(listener.lines(expected.size()), expected);

    listener.process().signal(SIGTERM);
    EXPECT_TRUE(ended->read_to_end());
    // The session ends by the signal, with nothing more sent than the
    // caller's screen left clean: the cursor shown below the menu's row 4.
    EXPECT_EQ(ended->take(), "\x1b[0m\x1b[?25h\x1b[4;1H\r\n");
    ChildEnd end = listener.process().wait();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    expected.push_back("lightbar: ending the 1 calls left");
    expected.push_back(logged(*ended, "2", "signal (SIGTERM)"));
    EXPECT_EQ(lines_of(listener.process().err()), expected);
}

TEST_F(Serve, ServesOnTheSocketSystemdPassesAndLogsToSyslogWhenStandardErrorIsClosed)
{
    int listening_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listening_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listening_fd, 16), 0);
    ::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&at), &length);
    int port = ntohs(at.sin_port);

    std::string log_path = dir_ + "/log";
    int log = log_socket(log_path);
    ASSERT_GE(log, 0);

    ChildSetup setup;
    setup.errors = Stream::closed;
    setup.environment = {"LISTEN_FDS=1"};
    setup.handed = {{listening_fd, 3}};
    // LISTEN_PID names the process that execs the listener.
    Listener listener({"--syslog-socket", log_path, config_}, setup,
                      {"/bin/sh", "-c", "LISTEN_PID=$$ exec \"$0\" serve \"$@\"", BINARY});
    ::close(listening_fd);
    auto received = [log](std::string& text) { return logged_datagram(log, text); };
    std::string prefix = "<30>lightbar[" + std::to_string(listener.process().pid()) + "]: ";
    std::string line;
    ASSERT_TRUE(received(line));
    EXPECT_EQ(line, prefix + "listening on 127.0.0.1:" + std::to_string(port));
    std::string result;
    std::string chosen = run_telnet({"o"}, {}, result);
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    EXPECT_EQ(played(*caller, {"o"}), chosen);
    ASSERT_TRUE(received(line));
    EXPECT_EQ(without_duration(line), prefix + "127.0.0.1 port " + std::to_string(caller->port()) +
                                          " node 1: chosen \"o\", T s");
    ::close(log);
}

// A browser's WebSocket is answered and painted by the listener as soon as
// its request is there whole, as a telnet caller is painted, before the
// caller's own process is forked (the prepared process is stopped
// meanwhile); the call then goes on in that process, every byte as `run
// --web` sends it.
TEST_F(Serve, AWebCallerIsPaintedByTheListenerBeforeItsProcessIsForked)
{
    const std::string UPGRADE =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string SWITCHED = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    const std::string KEYS = websocket::client_frame(0x81, "\x1b[B") + websocket::client_frame(0x81, "\r");
    // The first paint in one binary message: the caller's screen reset and
    // cleared, then the menu as a scripted run paints it.
    const std::string painted =
        SWITCHED + websocket::server_frame(0x82, "\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l" +
                                                     read_file(dir_ + "/scripted.out"));
    // What `lightbar run --web` sends for the same request and keys.
    std::unique_ptr<Caller> alone;
    auto run = run_connected({BINARY, "run", "--web", config_}, alone);
    alone->send(UPGRADE);
    ASSERT_TRUE(alone->read_size(painted.size()));
    alone->send(KEYS);
    ASSERT_TRUE(alone->read_to_end());
    std::string served_alone = alone->take();
    run->wait();
    ASSERT_EQ(served_alone.substr(0, painted.size()), painted);
    // The run's end line names the key chosen: "..., chosen "x", T s".
    std::string said = run->err();
    size_t at = said.find("chosen \"");
    ASSERT_NE(at, std::string::npos) << said;
    std::string chosen = said.substr(at, said.find('"', at + 8) + 1 - at);

    Listener listener({"--listen-web", "127.0.0.1:0", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    std::vector<pid_t> prepared = children_of(listener.process().pid());
    ASSERT_EQ(prepared.size(), 1u);
    ASSERT_EQ(::kill(prepared[0], SIGSTOP), 0);
    // The request comes after the connect: the listener waits for it.
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    caller->send(UPGRADE);
    ASSERT_TRUE(caller->read_size(painted.size()));
    ::kill(prepared[0], SIGCONT);
    caller->send(KEYS);
    ASSERT_TRUE(caller->read_to_end());
    EXPECT_EQ(caller->take(), served_alone);
    EXPECT_EQ(listener.lines(2), (std::vector<std::string>{listening(port) + " (web)",
                                                           logged(*caller, "1", chosen)}));
}

// A browser that sends no request within a request's time is answered
// as `run --web` answers it, and refused.
TEST_F(Serve, AWebCallerWithoutARequestInTimeIsAnsweredAsRunWebAnswersIt)
{
    std::unique_ptr<Caller> alone;
    auto run = run_connected({BINARY, "run", "--web", config_}, alone);
    Listener listener({"--listen-web", "127.0.0.1:0", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(alone->read_to_end());
    ASSERT_TRUE(caller->read_to_end());
    std::string answered = alone->take();
    EXPECT_EQ(answered.rfind("HTTP/1.1 408 ", 0), 0u) << answered;
    EXPECT_EQ(caller->take(), answered);
    run->wait();
    EXPECT_EQ(listener.lines(2), (std::vector<std::string>{listening(port) + " (web)",
                                                           logged(*caller, "1", "refused (HTTP 408)")}));
}

// Sockets systemd passes are told apart by their names: the one named
// "web" answers browsers (the page, one file; anything else refused with
// its HTTP status), the other telnet callers.
TEST_F(Serve, TheSocketsSystemdPassesSpeakAsTheirNamesSay)
{
    int sockets[2];
    int ports[2];
    for (int i = 0; i < 2; ++i) {
        sockets[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ASSERT_EQ(::bind(sockets[i], reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(sockets[i], 16), 0);
        ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&at), &length);
        ports[i] = ntohs(at.sin_port);
    }
    ChildSetup setup;
    setup.environment = {"LISTEN_FDS=2", "LISTEN_FDNAMES=telnet:web"};
    setup.handed = {{sockets[0], 3}, {sockets[1], 4}};
    Listener listener({"--result-dir", results_dir(), config_}, setup,
                      {"/bin/sh", "-c", "LISTEN_PID=$$ exec \"$0\" serve \"$@\"", BINARY});
    ::close(sockets[0]);
    ::close(sockets[1]);
    ASSERT_EQ(listener.lines(2).size(), 2u) << listener.process().err();

    auto get = [&](const std::string& path, std::unique_ptr<Caller>& caller) {
        caller = Caller::to(ports[1]);
        EXPECT_TRUE(caller);
        caller->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ports[1]) + "\r\n\r\n");
        EXPECT_TRUE(caller->read_to_end());
        return caller->take();
    };
    std::unique_ptr<Caller> page, missing;
    std::string answer = get("/", page);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(answer.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(answer.find("<script src="), std::string::npos) << "the page loads no file of its own";
    ASSERT_EQ(listener.lines(3).size(), 3u);
    EXPECT_EQ(get("/nothing", missing).rfind("HTTP/1.1 404 ", 0), 0u);
    ASSERT_EQ(listener.lines(4).size(), 4u);
    auto telnet = Caller::to(ports[0]);
    ASSERT_TRUE(telnet);
    std::string result;
    EXPECT_EQ(played(*telnet, {"o"}), run_telnet({"o"}, {}, result));
    std::string port0 = std::to_string(ports[0]), port1 = std::to_string(ports[1]);
    EXPECT_EQ(listener.lines(5),
              (std::vector<std::string>{"lightbar: listening on 127.0.0.1:" + port0,
                                        "lightbar: listening on 127.0.0.1:" + port1 + " (web)",
                                        logged(*page, "1", "hung up (page only)"),
                                        logged(*missing, "1", "refused (HTTP 404)"),
                                        logged(*telnet, "1", "chosen \"o\"")}));
    // Only the telnet call kept a result: the page fetches were no calls of the menu.
    auto kept = results(dir_ + "/results");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].second, "o");
}

TEST_F(Serve, ACallersOwnLinesGoWhereTheListenersGo)
{
    // Standard error closed: the listener's lines and the line of the
    // caller's process that cannot write its result (the directory went
    // after the start) go to --syslog-socket.
    std::string log_path = dir_ + "/log";
    int log = log_socket(log_path);
    ASSERT_GE(log, 0);
    std::string missing = results_dir();
    ChildSetup setup;
    setup.errors = Stream::closed;
    setup.environment = {"LIGHTBAR_SYSLOG_SOCKET=" + dir_ + "/elsewhere"};
    Listener listener({"--listen", "127.0.0.1:0", "--syslog-socket", log_path, "--result-dir", missing, config_},
                      setup);
    std::string prefix = "<30>lightbar[" + std::to_string(listener.process().pid()) + "]: ";
    std::string line;
    ASSERT_TRUE(logged_datagram(log, line));
    ASSERT_EQ(line.rfind(prefix + "listening on 127.0.0.1:", 0), 0u) << line;
    int port = std::atoi(line.c_str() + line.rfind(':') + 1);
    ASSERT_EQ(::rmdir(missing.c_str()), 0);
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    played(*caller, {"o"});
    // "<27>Mmm dd hh:mm:ss lightbar[PID]: DIR/20261222T120301Z-node1-127.0.0.1-PORT: ..."
    ASSERT_TRUE(logged_datagram(log, line));
    size_t stamp = std::string("<27>").size(), tag = line.find(" lightbar["), colon = line.find("]: ");
    ASSERT_TRUE(line.rfind("<27>", 0) == 0 && tag == stamp + 15 && colon != std::string::npos) << line;
    std::string file = missing + "/";
    size_t name = colon + 3 + file.size();
    EXPECT_EQ(line.substr(colon + 3, file.size()), file) << line;
    EXPECT_EQ(line.substr(std::min(line.size(), name + 16)),
              "-node1-127.0.0.1-" + std::to_string(caller->port()) + ": No such file or directory")
        << line;
    ASSERT_TRUE(logged_datagram(log, line));
    EXPECT_EQ(without_duration(line),
              prefix + "127.0.0.1 port " + std::to_string(caller->port()) +
                  " node 1: chosen \"o\" (result not written: No such file or directory), T s");
    ::close(log);
}

TEST_F(Serve, TheIdleTimeCountsFromTheCallersArrivalNotFromTheListenersStart)
{
    Listener listener({"--listen", "127.0.0.1:0", "--idle-timeout", "1", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    // The menu each caller gets was made when the listener started; what is
    // tested is a caller who comes more than the idle time after that.
    struct pollfd none = {-1, 0, 0};
    ::poll(&none, 0, 1500);
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    Clock::time_point came = Clock::now();
    ASSERT_TRUE(caller->read_size(paint_size_));
    EXPECT_TRUE(caller->read_to_end());
    double stayed = std::chrono::duration<double>(Clock::now() - came).count();
    EXPECT_GE(stayed, 0.9);
    EXPECT_LT(stayed, 5.0);
    std::vector<std::string> expected = {listening(port), logged(*caller, "1", "idle")};
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

TEST_F(Serve, ASignalToOneCallersProcessEndsThatCallAlone)
{
    std::string result;
    std::string chosen = run_telnet({"o"}, {}, result);
    Listener listener({"--listen", "127.0.0.1:0", config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto ended = Caller::to(port);
    ASSERT_TRUE(ended && ended->read_size(paint_size_));
    ended->take();
    // The callers' processes are forked from one that the listener keeps
    // with the menu made: the first caller's is its only child then.
    std::vector<pid_t> listener_children = children_of(listener.process().pid());
    ASSERT_EQ(listener_children.size(), 1u);
    auto one = [](const std::vector<pid_t>& children) { return children.size() == 1; };
    std::vector<pid_t> ended_process = children_once(listener_children[0], one);
    ASSERT_EQ(ended_process.size(), 1u);
    auto going_on = Caller::to(port);
    ASSERT_TRUE(going_on && going_on->read_size(paint_size_));

    ::kill(ended_process[0], SIGTERM);
    EXPECT_TRUE(ended->read_to_end());
    EXPECT_EQ(ended->take(), "\x1b[0m\x1b[?25h\x1b[4;1H\r\n");
    std::vector<std::string> expected = {listening(port), logged(*ended, "1", "signal (SIGTERM)")};
    ASSERT_EQ(listener.lines(expected.size()), expected);
    going_on->send("o");
    EXPECT_TRUE(going_on->read_to_end());
    EXPECT_EQ(going_on->take(), chosen);
    expected.push_back(logged(*going_on, "2", "chosen \"o\""));
    ASSERT_EQ(listener.lines(expected.size()), expected);
    // And the callers after are served as before.
    auto next = Caller::to(port);
    ASSERT_TRUE(next);
    EXPECT_EQ(played(*next, {"o"}), chosen);
    expected.push_back(logged(*next, "1", "chosen \"o\""));
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

TEST_F(Serve, ArtBehindTheMenuReachesACallerWhoTakesItInSlowlyAsRunTelnetSendsIt)
{
    // Every cell of the screen in a colour of its own: more than a caller
    // who takes in 2 KiB at a time holds, so that the paint goes out in
    // pieces.
    std::string art;
    for (int row = 0; row < 24; ++row)
        for (int column = 0; column < 80; ++column)
            art += "\x1b[0;3" + std::to_string((row + column) % 8) + ";4" + std::to_string(column % 8) + "m" +
                   static_cast<char>('A' + (row * 80 + column) % 26);
    art += "\x1b[0m";
    std::string art_file = write("art.ans", art);
    ::chmod(art_file.c_str(), 0644);
    ASSERT_GT(art.size(), 20000u);
    std::string result;
    std::string expected_bytes = run_telnet({"o"}, {"--background", art_file}, result);
    ASSERT_GT(expected_bytes.size(), art.size());

    Listener listener({"--listen", "127.0.0.1:0", "--background", art_file, config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto caller = Caller::to(port, "127.0.0.1", 2048);
    ASSERT_TRUE(caller);
    EXPECT_EQ(played(*caller, {"o"}), expected_bytes);
    std::vector<std::string> expected = {listening(port), logged(*caller, "1", "chosen \"o\"")};
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

// A result file that cannot be written whole is not left behind (it would
// read as "no key handed back"): the call's line says why.  The directory is a full file system
// of the listener's own (a mount namespace).
TEST_F(Serve, AResultThatCannotBeWrittenWholeIsRemovedAndTheCallsLineSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file system of its own needs the superuser";
    std::string dir = results_dir();
    const std::string MOUNT = "mount -t tmpfs -o size=16k,mode=0777 lightbar-full '" + dir + "' && head -c 65536 "
                              "/dev/zero >'" + dir + "/fill' 2>/dev/null; exec \"$0\" serve \"$@\"";
    Listener listener({"--listen", "127.0.0.1:0", "--result-dir", dir, config_}, {},
                      {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", MOUNT, BINARY});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    auto caller = Caller::to(port);
    ASSERT_TRUE(caller);
    played(*caller, {"o"});
    // The caller's process names the file first, then the listener logs the
    // call with why its result is not there.
    std::vector<std::string> lines = listener.lines(3);
    std::string complaint = lines.size() > 1 ? lines[1] : "";
    const std::string tail = "-node1-127.0.0.1-" + std::to_string(caller->port()) + ": No space left on device";
    EXPECT_EQ(complaint.rfind("lightbar: " + dir + "/", 0), 0u) << complaint;
    EXPECT_TRUE(complaint.size() > tail.size() && complaint.compare(complaint.size() - tail.size(), tail.size(), tail) == 0)
        << complaint;
    std::vector<std::string> expected = {
        listening(port), complaint,
        logged(*caller, "1", "chosen \"o\" (result not written: No space left on device)")};
    EXPECT_EQ(lines, expected);
    // Only the file that filled it is there, as the listener sees it.
    std::vector<std::string> names;
    std::string seen = "/proc/" + std::to_string(listener.process().pid()) + "/root" + dir;
    if (DIR* listing = ::opendir(seen.c_str())) {
        while (struct dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
                names.push_back(entry->d_name);
        ::closedir(listing);
    }
    EXPECT_EQ(names, std::vector<std::string>{"fill"});
}

// The result directory is checked again on SIGHUP, as the sessions' user
// sees it: one they could not write to keeps the configuration before.
TEST_F(Serve, OnSighupAResultDirectoryGoneIsRefusedAndTheOldConfigurationKept)
{
    std::string dir = results_dir();
    Listener listener({"--listen", "127.0.0.1:0", "--result-dir", dir, config_});
    int port = listener.port();
    ASSERT_GT(port, 0) << listener.process().err();
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    listener.process().signal(SIGHUP);
    std::vector<std::string> expected = {
        listening(port),
        "lightbar: configuration refused, the one before kept: --result-dir " + dir + ": No such file or directory"};
    EXPECT_EQ(listener.lines(expected.size()), expected);
}

TEST_F(Serve, RefusesToStartWithOneLine)
{
    std::string bad = write("bad.cfg", "");
    std::string none = write("none.cfg", "menus = 0\n");
    std::string titled = MENU;
    titled.replace(titled.find("menu1_A = Open"), 14, "menu1_A = \"Open\\e]0;pwned\\e\\\\\"");
    titled = write("titled.cfg", titled);
    const std::string TRY = "Try 'lightbar --help' for more information.\n";
    std::string fifo = dir_ + "/fifo.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string shut = dir_ + "/shut";
    ASSERT_EQ(::mkdir(shut.c_str(), 0555), 0);
    std::string large = write("large.cfg", "");
    ASSERT_EQ(::truncate(large.c_str(), (off_t(64) << 20) + 1), 0);
    struct Case {
        std::vector<std::string> args;
        std::string errors;
        int status;
    };
    std::vector<Case> cases = {
        {{"--listen", "127.0.0.1:0", bad},
         "lightbar: the configuration does not serve: " + bad +
             ": error: menus is missing: the plug-in reads 0 and draws no menu\n",
         1},
        {{"--listen", "127.0.0.1:0", none}, "lightbar: the configuration does not serve: " + none + ": no menu is drawn\n", 1},
        {{"--listen", "127.0.0.1:0", titled},
         "lightbar: the configuration does not serve: " + titled +
             ":9: error: menu1_A: offset 4: \"\\e]\" starts an operating system command (it could retitle the "
             "terminal): a menu text may hold only colours, cursor moves, erases and cursor save/restore\n",
         1},
        {{"--listen", "127.0.0.1:0", "--background", dir_ + "/missing.ans", config_},
         "lightbar: the configuration does not serve: " + dir_ + "/missing.ans: No such file or directory\n", 1},
        // CONFIG as what cannot be read as a file, within bounds.
        {{"--listen", "127.0.0.1:0", dir_}, "lightbar: " + dir_ + ": Is a directory\n", 1},
        {{"--listen", "127.0.0.1:0", fifo}, "lightbar: " + fifo + ": not a regular file\n", 1},
        {{"--listen", "127.0.0.1:0", "/dev/zero"}, "lightbar: /dev/zero: not a regular file\n", 1},
        {{"--listen", "127.0.0.1:0", large}, "lightbar: " + large + ": file too large\n", 1},
        // A --result-dir the sessions' user could not write to.
        {{"--listen", "127.0.0.1:0", "--result-dir", dir_ + "/missing", config_},
         "lightbar: the configuration does not serve: --result-dir " + dir_ + "/missing: No such file or directory\n",
         1},
        {{"--listen", "127.0.0.1:0", "--result-dir", config_, config_},
         "lightbar: the configuration does not serve: --result-dir " + config_ + ": Not a directory\n", 1},
        {{"--listen", "127.0.0.1:0", "--result-dir", shut, config_},
         "lightbar: the configuration does not serve: --result-dir " + shut + ": Permission denied\n", 1},
        {{"--quit-keys", "q", config_}, "lightbar: --quit-keys needs --on-choice\n" + TRY, 2},
        {{"--max-callers", "0", config_}, "lightbar: --max-callers: N must be 1 or more\n" + TRY, 2},
        {{"--ipv6-prefix", "129", config_}, "lightbar: --ipv6-prefix: BITS must be from 1 to 128\n" + TRY, 2},
        {{"--control", dir_ + "/missing/control", config_},
         "lightbar: --control: " + dir_ +
             "/missing/control: its directory does not exist or is the root (doors see that directory empty)\n" + TRY,
         2},
        {{"--listen", "127.0.0.1:0", "--control", bad, config_},
         "lightbar: --control " + bad + ": exists and is no socket\n", 1},
        {{"--write-timeout", "0", config_},
         "lightbar: --write-timeout: SECONDS must be more than 0 and at most 316224000\n" + TRY, 2},
        // SSH and web callers.
        {{"--listen-ssh", "127.0.0.1:0", config_}, "lightbar: --listen-ssh needs at least one --host-key FILE\n" + TRY,
         2},
        {{"--host-key", bad, config_}, "lightbar: --host-key needs --listen-ssh\n" + TRY, 2},
        {{"--ssh-users", bad, config_}, "lightbar: --ssh-users needs --listen-ssh\n" + TRY, 2},
        {{"--web-origin", "https://bbs.example", config_}, "lightbar: --web-origin needs --listen-web\n" + TRY, 2},
        {{"--listen-web", "127.0.0.1:0", "--on-choice", "true", "--door-mode", "socket", config_},
         "lightbar: --door-mode socket hands a door a telnet connection: SSH and web callers cannot have one\n" + TRY,
         2},
        {{"--listen-ssh", "127.0.0.1:0", "--host-key", dir_ + "/missing_key", config_},
         "lightbar: --host-key " + dir_ + "/missing_key: No such file or directory\n", 2},
    };
    if (::geteuid() == 0)
        cases.push_back({{"--listen", "127.0.0.1:0", config_},
                         "lightbar: refusing to serve callers as root: name a user to become (--user)\n", 1});
    for (const Case& c : cases) {
        std::vector<std::string> args = {BINARY, "serve"};
        // The root case is the one without a user.
        if (&c != &cases.back() || ::geteuid() != 0) {
            std::vector<std::string> user = user_args();
            args.insert(args.end(), user.begin(), user.end());
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess child(args, ChildProcess::Input::pipe);
        ChildEnd end = child.wait();
        SCOPED_TRACE(c.errors);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(child.err(), c.errors);
        EXPECT_EQ(child.out(), "");
    }
}

}  // namespace
}  // namespace lightbar::testing
