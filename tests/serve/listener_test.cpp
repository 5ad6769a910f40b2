// The listener with the trivial session of listener_test_server: callers on
// loopback, every ending in the log, the limits, PROXY headers from
// balancers and from others, SIGHUP, SIGTERM, systemd's sockets, dropping
// privileges and where the log goes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "serve/privileges.h"
#include "tests/support/group_reaper.h"
#include "tests/support/processes.h"
#include "tests/support/scratch_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using lightbar::testing::children_of;
using lightbar::testing::children_once;
using Clock = std::chrono::steady_clock;
// Each waiting method of Server and Call turns this into one deadline at its start, so the polls
// and reads inside it share ten seconds instead of each getting ten of their own. It is long
// enough that a slow machine does not fail a test, and a wait ends as soon as what it waits for
// has come.
constexpr auto BOUND = std::chrono::seconds(10);

// What is left until a deadline, as poll wants it. A deadline that has passed gives 0 and not a
// negative number, which poll would take as "wait for ever". Part of a millisecond is cut off, so
// 0.9 ms left counts as over.
int remaining_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A directory of the test's own that the listener, once it is another
// user, can still read.
struct Scratch {
    // Declared before `dir`, whose initialiser asks it for the path: members are made in the order
    // they are declared. It also has to live as long as the listener reads files from the
    // directory.
    lightbar::testing::ScratchDir made;
    std::string dir = made.path();
    // Others need the search bit on the directory to open a file in it by its path, whatever the
    // mode of the file itself; without it the listener could not read its configuration again once
    // it is nobody.
    Scratch() { ::chmod(dir.c_str(), 0755); }
    // Makes the file or replaces what it held, and returns its full path for the command line. The
    // SIGHUP test calls it again under the same name to change the configuration of a running
    // listener. The mode is set outright, so the umask of whoever runs the tests does not matter.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string path = dir + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned and a listener is started or signalled to read it.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), 0644);
        return path;
    }
};

// What the file at `path` holds ("" when it cannot be read).
std::string file_text(const std::string& path)
{
    // No check for a failed open is needed: a stream that did not open yields nothing, so the two
    // iterators are equal at once and the string is empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user the listener becomes: nobody when the tests run as root.
std::vector<std::string> user_args()
{
    // Without root the listener cannot change its user, so no option is given and it serves as the
    // user running the tests. session_ids makes the same choice by the same condition; the two
    // have to agree or no paint would match.
    if (::geteuid() == 0)
        return {"--user", "nobody"};
    return {};
}
// The user and group ids a session is expected to print about itself, as paint puts them into its
// line. They are those of the user that user_args makes the listener become.
std::string session_ids()
{
    if (::geteuid() == 0) {
        // The group is nobody's primary group as the user database gives it, because its name and
        // number differ between systems ("nogroup" on some, "nobody" on others).
        struct passwd* nobody = ::getpwnam("nobody");
        return "uid " + std::to_string(nobody->pw_uid) + " gid " + std::to_string(nobody->pw_gid);
    }
    return "uid " + std::to_string(::getuid()) + " gid " + std::to_string(::getgid());
}

// Durations vary: ", 0.012 s" at the end of a line becomes ", T s".
std::string without_duration(const std::string& line)
{
    // The last ", " is the one that can stand before a duration, as an ending may hold commas of
    // its own. The length check keeps the subtraction below from wrapping round: at least four
    // characters are left between the comma's blank and the final " s".
    size_t comma = line.rfind(", ");
    if (comma == std::string::npos || line.size() < comma + 8 || line.compare(line.size() - 2, 2, " s") != 0)
        return line;
    // For "x, 0.012 s" the comma is at 1 and the size is 10, so this takes 10 - 2 - 3 = 5
    // characters from 3 on: "0.012".
    std::string number = line.substr(comma + 2, line.size() - 2 - (comma + 2));
    size_t dot = number.find('.');
    // A duration is digits, one dot and exactly three decimals: in "0.012" the dot is at 1 and 5 -
    // 1 = 4. Anything else leaves the line as it is, so a changed format shows up as a failed
    // comparison and is not blanked away.
    bool seconds = dot != std::string::npos && dot > 0 && number.size() - dot == 4 &&
                   number.find_first_not_of("0123456789.") == std::string::npos &&
                   number.find('.', dot + 1) == std::string::npos;
    return seconds ? line.substr(0, comma) + ", T s" : line;
}

// The listener, its standard error on a pipe (or as the setup says).
class Server {
public:
    // What differs in the child from a plain start. The constructor applies it between fork and
    // exec, in the order standard error, handed descriptors, limit of open files, environment,
    // mounts; the test's own process is not changed by it. With the defaults only standard error
    // is redirected, to the pipe that lines() reads.
    struct Setup {
        std::vector<std::string> environment;  // NAME=VALUE added
        int errors = -1;                       // the child's standard error; -1: a pipe read here; -2: closed
        std::vector<int> handed;               // descriptors that become 3, 4, ... in the child, with LISTEN_FDS
        // Files bound over others (a file of the test's own, the path it
        // stands for) in a mount namespace of the child's own.
        std::vector<std::pair<std::string, std::string>> bound;
        rlim_t descriptors = 0;  // when not 0: the child's soft and hard limit of open files
    };

    explicit Server(std::vector<std::string> args) : Server(std::move(args), Setup{}) {}
    // Forks and executes the listener and returns without waiting for it to be ready. A test
    // learns that it listens from its first log line, by port() or lines(), and must do so before
    // it calls, since the port is not known earlier.
    Server(std::vector<std::string> args, const Setup& setup)
    {
        int log[2] = {-1, -1};
        if (setup.errors == -1 && ::pipe(log) != 0)
            std::abort();
        // The program's path goes first because execv takes it from argv[0] and does not search
        // PATH. The arguments were passed by value, so the caller's vector keeps its contents.
        args.insert(args.begin(), TEST_SERVER);
        pid_ = ::fork();
        // From here to exec the child only prepares itself, and it leaves with _exit so that
        // nothing of the test framework runs twice. The status says which step failed: 125 the
        // limit of open files, 126 the mounts, 127 the exec. wait_exit hands it on, so a failed
        // setup is not taken for the listener's own refusal, which is 1.
        if (pid_ == 0) {
            ::setpgid(0, 0);  // the listener and the processes it starts: one group, which the test ends
            // The listener picks where it logs by what descriptor 2 is, so the setup can make it a
            // pipe, a descriptor of the test's (a socket, for instance) or nothing at all.
            if (setup.errors == -1)
                ::dup2(log[1], 2);
            else if (setup.errors == -2)
                ::close(2);
            else
                ::dup2(setup.errors, 2);
            // systemd's convention has the passed sockets start at descriptor 3, without gaps.
            // dup2 also clears close-on-exec on the copy, so it survives the exec.
            for (size_t i = 0; i < setup.handed.size(); ++i)
                ::dup2(setup.handed[i], static_cast<int>(3 + i));
            // LISTEN_PID has to name the process the sockets are meant for. It is set here in the
            // child because the pid is known only after the fork, and exec keeps it.
            if (!setup.handed.empty()) {
                ::setenv("LISTEN_FDS", std::to_string(setup.handed.size()).c_str(), 1);
                ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            }
            // Soft and hard limit are set to the same number, because the listener raises its soft
            // limit up to the hard one: with the hard limit left higher, the small number a test
            // asks for would not hold.
            struct rlimit files = {setup.descriptors, setup.descriptors};
            if (setup.descriptors && ::setrlimit(RLIMIT_NOFILE, &files) != 0)
                ::_exit(125);
            // putenv keeps the pointer and does not copy the string. That holds here because the
            // child has its own copy of the setup's memory, which stays as it is until exec copies
            // the environment.
            for (const std::string& variable : setup.environment)
                ::putenv(const_cast<char*>(variable.c_str()));
            // A namespace of its own alone is not enough: where "/" is a shared mount, the binds
            // would spread back to the system's namespace. Making every mount private first keeps
            // a replaced /etc/passwd visible to this child and its descendants only. Both calls
            // need root, so only a test that runs as root sets `bound`.
            if (!setup.bound.empty() &&
                (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
                ::_exit(126);
            for (const auto& [file, over] : setup.bound)
                if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    ::_exit(126);
            // Pointers into `args`, which must not change from here on, with the null pointer that
            // execv needs to find the end.
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        // Parent and child both call setpgid, so the group exists at this point whichever of them
        // ran first. Should the child have got as far as its exec, the parent's call fails, but by
        // then the child has made the group itself.
        reaper_.add(pid_);
        // The parent gives up its copy of the writing end; otherwise the pipe would never report
        // its end, and a wait for more lines than the log has would last the whole bound even
        // after the listener has gone. With any other setup log_ stays -1, and the test reads the
        // log from where it sent it.
        if (setup.errors == -1) {
            ::close(log[1]);
            log_ = log[0];
        }
    }
    // Ends what a test left running, sessions included, by killing the whole group. SIGKILL,
    // because SIGTERM would let calls finish, and a stopped listener would not act on it.
    ~Server()
    {
        // Once wait_exit has collected the listener, its pid may belong to some other process, so
        // nothing is signalled or waited for then.
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (log_ >= 0)
            ::close(log_);
    }
    // The listener itself, neither the prepared process nor a caller's. Tests signal it, look up
    // its children, and find it named in the lines sent to syslog.
    pid_t pid() const { return pid_; }

    // Every line of the log so far, durations blanked, once there are at
    // least `count` (or the bound has passed).
    std::vector<std::string> lines(size_t count)
    {
        // The text read is kept and never cut, so each call returns the log from its very first
        // line. That is why the tests let one `expected` grow and compare it whole: a line too
        // many, or one out of order, fails too. A count of 0 reads nothing and returns what
        // earlier calls have read.
        Clock::time_point until = Clock::now() + BOUND;
        while (split().size() < count && remaining_ms(until) > 0) {
            struct pollfd watched = {log_, POLLIN, 0};
            if (::poll(&watched, 1, remaining_ms(until)) <= 0)
                break;
            char buffer[4096];
            // One read may bring several lines, or part of one; all complete lines are returned,
            // also beyond `count`. The end of the pipe, when every process holding it has gone,
            // ends the wait early with fewer lines than asked for.
            ssize_t n = ::read(log_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return split();
    }

    // The port of the first "listening on 127.0.0.1:PORT" line.
    int port()
    {
        // Tests listen on port 0, so the kernel picks a free one and the log is where it can be
        // learned. This wait is also how a test knows that the listener is up.
        std::vector<std::string> first = lines(1);
        if (first.empty())
            return -1;
        // The last colon, since an IPv6 address has more of them: "[::1]:4000" gives 4000. With no
        // line or no colon the result is -1, which tests check before they connect.
        size_t colon = first[0].rfind(':');
        return colon == std::string::npos ? -1 : std::atoi(first[0].c_str() + colon + 1);
    }

    // The exit status, or -1 when it did not end within the bound.
    int wait_exit()
    {
        // Asks again every 10 ms without blocking, so a listener that does not end makes the test
        // fail and not hang. In that case exited_ stays false, and the destructor still kills and
        // collects it.
        Clock::time_point until = Clock::now() + BOUND;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (remaining_ms(until) == 0)
                return -1;
            struct pollfd none = {-1, 0, 0};
            ::poll(&none, 0, 10);  // a child's end has no descriptor to wait on
        }
        exited_ = true;
        // A death by signal is told as a shell tells it, 128 and the signal's number (SIGKILL, 9,
        // gives 137), so it cannot be mistaken for the 0 or 1 that the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Cuts the text into lines at each newline and blanks their durations. A tail without its
    // newline is left out until the rest has been read: "a\nbc" gives only "a", so a line that is
    // half there is neither counted nor compared.
    std::vector<std::string> split() const
    {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(without_duration(text_.substr(at, end - at)));
        return out;
    }

    lightbar::testing::GroupReaper reaper_;  // also when the test itself is killed
    pid_t pid_ = -1;
    int log_ = -1;
    // Set when wait_exit has collected the process, and read by the destructor, which must not
    // signal a pid that is no longer the listener's.
    bool exited_ = false;
    // The log as read, with durations still in it; blanking happens on each split.
    std::string text_;
};

// A caller on loopback, from `source` (any of 127.0.0.0/8), or from and to
// ::1 when `source` is "::1".
class Call {
public:
    // Connects while it is constructed and waits for the connection, but not for the listener to
    // accept it: the kernel completes it as long as the queue of the listening socket has room.
    // Several tests rely on that to connect and send while the listener is stopped. A failure is
    // kept in connected_ and not reported here.
    explicit Call(int port, const char* source = "127.0.0.1")
    {
        if (std::string(source) == "::1") {
            fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(static_cast<uint16_t>(port));
            to.sin6_addr = in6addr_loopback;
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            // getsockname overwrites `to` with this end's own address, so the port taken from it
            // is the caller's and no longer the listener's.
            socklen_t length = sizeof to;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&to), &length);
            port_ = ntohs(to.sin6_port);
            return;
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        // The port the kernel chose is part of both the paint and the log line of this call, so
        // the test has to know it to build what it expects.
        socklen_t length = sizeof from;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&from), &length);
        port_ = ntohs(from.sin_port);
    }
    // Hangs up. Tests that need a caller to stay on, holding its line or its share of a limit,
    // must keep the object alive.
    ~Call() { ::close(fd_); }
    bool connected() const { return connected_; }
    int port() const { return port_; }
    // The listener may have closed the connection already; MSG_NOSIGNAL turns that into an error
    // to be ignored, where SIGPIPE would end the whole test program.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Only the sending half is closed: the other side reads the end of the caller's bytes, while
    // the caller can still receive and so see the connection closed in turn.
    void close_sending() { ::shutdown(fd_, SHUT_WR); }
    // True when nothing comes for `ms` milliseconds.
    bool silent_for(int ms)
    {
        // A closed connection makes poll return as well, so this is false both when bytes have
        // come and when the other side has hung up.
        struct pollfd watched = {fd_, POLLIN, 0};
        return ::poll(&watched, 1, ms) == 0;
    }

    // What came until the bytes end with `end` (or the connection closed,
    // or the bound passed).
    std::string until(const std::string& end)
    {
        Clock::time_point until = Clock::now() + BOUND;
        // The ending is looked for at the end of everything received and before each read, so
        // nothing is read beyond what is needed. Should more bytes follow `end` in the same read,
        // the wait goes on and returns them too; the comparison in the test then fails, which is
        // how surplus output is noticed.
        while (!(received_.size() >= end.size() && received_.compare(received_.size() - end.size(), end.size(), end) == 0) &&
               read_some(until)) {
        }
        return take();
    }
    // What came until the caller's connection closed.
    std::string until_closed()
    {
        // Returns only what earlier calls have not taken. After the paint has been read, ""
        // therefore means that the listener and the session sent nothing more before the call
        // ended.
        Clock::time_point until = Clock::now() + BOUND;
        while (read_some(until)) {
        }
        return take();
    }

private:
    // Waits for one piece and appends it. False means there is no more to wait for: the deadline
    // has passed, the other side has closed, or the connection was reset, as can happen when it
    // closes with bytes of the caller's unread.
    bool read_some(Clock::time_point until)
    {
        struct pollfd watched = {fd_, POLLIN, 0};
        if (::poll(&watched, 1, remaining_ms(until)) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // Hands over the bytes and leaves received_ empty, so the next wait starts from what comes
    // after them.
    std::string take()
    {
        std::string out;
        out.swap(received_);
        return out;
    }

    int fd_ = -1;
    int port_ = 0;
    bool connected_ = false;
    std::string received_;
};

std::string paint(int node, const std::string& peer, int port, const std::string& config)
{
    return "node " + std::to_string(node) + " peer " + peer + " port " + std::to_string(port) + " " +
           session_ids() + " config " + config + "\r\n";
}

// The log line for one ended call, with its duration already blanked as without_duration leaves
// it. `node` is text because a caller turned away before getting a line is logged with "-", and
// the test with 300 callers puts "N" there.
std::string logged(const std::string& peer, int port, const std::string& node, const std::string& ending)
{
    return "lightbar: " + peer + " port " + std::to_string(port) + " node " + node + ": " + ending + ", T s";
}

// Puts the user option first, then the test's options, then the configuration, which is the
// argument without an option's name. Tests about the user itself write their arguments out, as
// this would add a --user of its own when run as root.
std::vector<std::string> server_args(std::vector<std::string> extra, const std::string& config)
{
    std::vector<std::string> args = user_args();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(config);
    return args;
}

// --- Callers and their endings --------------------------------------------------

TEST(Listener, ServesEachCallerAndLogsHowEveryCallEnded)
{
    // Each caller's process forked from one prepared before the callers
    // came, and each forked from the listener itself.
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "unprepared");
        Scratch scratch;
        std::string config = scratch.write("menu.cfg", "menu one");
        std::vector<std::string> mode;
        if (!prepared)
            mode.push_back("--unprepared");
        mode.insert(mode.end(), {"--listen", "127.0.0.1:0"});
        Server server(server_args(mode, config));
        int port = server.port();
        ASSERT_GT(port, 0);
        struct Case {
            std::string sent;  // "": the caller closes
            std::string ending;
        };
        // One byte makes the trivial session end in one particular way, and the listener has to
        // tell the ways apart from how the session's process ended and what it reported. Escape
        // shows that keys are logged in printable form: the single byte 0x1b becomes the two
        // characters \e.
        const Case cases[] = {
            {"a", "chosen \"a\""},
            {"\x1b", "chosen \"\\e\""},
            {"c", "cancelled"},
            {"w", "write timeout"},
            {"i", "idle"},
            {"p", "protocol error"},
            {"k", "signal (SIGKILL)"},
            {"x", "failed (exit status 7)"},
            {"", "hung up"},
        };
        std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
        for (const Case& c : cases) {
            Call call(port);
            ASSERT_TRUE(call.connected());
            // One caller after another: each takes the lowest free line, 1.
            EXPECT_EQ(call.until("\r\n"), paint(1, "127.0.0.1", call.port(), "menu one")) << c.ending;
            // Closing only the sending half lets the caller still see how the call ends; the
            // session meets the end of its input, which counts as hanging up.
            if (c.sent.empty())
                call.close_sending();
            else
                call.send(c.sent);
            EXPECT_EQ(call.until_closed(), "") << c.ending;
            expected.push_back(logged("127.0.0.1", call.port(), "1", c.ending));
            EXPECT_EQ(server.lines(expected.size()), expected);
        }
    }
}

// A bare port, or one after a colon, is every address of both families on
// one socket; a host name is the address it resolves to.
TEST(Listener, ABarePortListensOnBothFamiliesAndANameOnWhatItResolvesTo)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    struct Case {
        const char* listen;
        std::string listening;  // before ":PORT"
        // Each source calls the same port in turn. For a bare port one caller of each family must
        // get through, in either order.
        std::vector<const char*> callers;
    } cases[] = {
        {"0", "[::]", {"127.0.0.1", "::1"}},
        {":0", "[::]", {"::1", "127.0.0.1"}},
        {"localhost:0", "127.0.0.1", {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        Server server(server_args({"--listen", c.listen}, config));
        int port = server.port();
        ASSERT_GT(port, 0);
        std::vector<std::string> expected = {"lightbar: listening on " + c.listening + ":" + std::to_string(port)};
        for (const char* source : c.callers) {
            Call call(port, source);
            ASSERT_TRUE(call.connected()) << source;
            EXPECT_EQ(call.until("\r\n"), paint(1, source, call.port(), "m"));
            call.send("a");
            EXPECT_EQ(call.until_closed(), "");
            expected.push_back(logged(source, call.port(), "1", "chosen \"a\""));
            EXPECT_EQ(server.lines(expected.size()), expected);
        }
    }
}

// Kills the prepared process under a running call and checks three things: that the call goes on,
// that the listener still learns how it ended, and that new callers are forked from a replacement.
// On Linux an orphan passes to the nearest ancestor marked as a subreaper, which is how the first
// caller's process can become the listener's own child.
TEST(Listener, CallersOutliveThePreparedProcessTheyWereForkedFromWhichIsMadeAgain)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0"}, config));
    int port = server.port();
    ASSERT_GT(port, 0);
    // Before any caller, the listener's one child is the prepared process.
    std::vector<pid_t> prepared = children_of(server.pid());
    // Exactly one is required before its pid is used: it is the process killed below, and any
    // other child here would make the checks that follow mean nothing.
    ASSERT_EQ(prepared.size(), 1u);
    Call first(port);
    EXPECT_EQ(first.until("\r\n"), paint(1, "127.0.0.1", first.port(), "m"));
    // The caller's process is a child of the prepared one at first. Its pid is kept so that it can
    // be recognised among the listener's children after the move.
    std::vector<pid_t> first_process =
        children_once(prepared[0], [](const std::vector<pid_t>& children) { return children.size() == 1; });
    ASSERT_EQ(first_process.size(), 1u);

    ::kill(prepared[0], SIGKILL);
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port),
                                         "lightbar: the menu is prepared for callers again"};
    // The kill takes effect in its own time; this line in the log says that the replacement is
    // there, so the children are looked at only after it.
    ASSERT_EQ(server.lines(expected.size()), expected);
    // The first caller's process is the listener's now, beside the new
    // prepared process (the old one reaped), which the next caller's
    // process is forked from.
    auto settled = [&](const std::vector<pid_t>& children) {
        // The number alone would not do: the old prepared process beside the new one makes two
        // children as well. So the first caller's process must be among them and the killed one
        // must not.
        return children.size() == 2 && std::count(children.begin(), children.end(), first_process[0]) == 1 &&
               std::count(children.begin(), children.end(), prepared[0]) == 0;
    };
    std::vector<pid_t> children = children_once(server.pid(), settled);
    ASSERT_TRUE(settled(children));
    // Of the two, the one that is not the first caller's process; which comes first in the list is
    // not fixed.
    pid_t again = children[0] == first_process[0] ? children[1] : children[0];
    Call second(port);
    EXPECT_EQ(second.until("\r\n"), paint(2, "127.0.0.1", second.port(), "m"));
    EXPECT_EQ(children_once(again, [](const std::vector<pid_t>& children) { return children.size() == 1; }).size(),
              1u);

    // The first call's ending is still logged in full with its line and key, although the process
    // that forked it is gone.
    first.send("a");
    EXPECT_EQ(first.until_closed(), "");
    expected.push_back(logged("127.0.0.1", first.port(), "1", "chosen \"a\""));
    EXPECT_EQ(server.lines(expected.size()), expected);
    second.send("c");
    EXPECT_EQ(second.until_closed(), "");
    expected.push_back(logged("127.0.0.1", second.port(), "2", "cancelled"));
    EXPECT_EQ(server.lines(expected.size()), expected);
}

TEST(Listener, CallersArePaintedAtOnceAndWaitWhileThePreparedProcessTakesNoneIn)
{
    // More callers than the prepared process's socket holds on their way,
    // while it is stopped: each is painted by the listener, and each call
    // goes on once it takes them in again.
    constexpr int CALLERS = 300;
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    // With --paint the greeting is a file's bytes and not the line the session makes up, so it can
    // be sent before a process for the caller exists.
    std::string paint_file = scratch.write("paint", "the paint\r\n");
    Server server(server_args({"--listen", "127.0.0.1:0", "--paint", paint_file, "--max-callers",
                               std::to_string(CALLERS), "--max-per-address", std::to_string(CALLERS)},
                              config));
    int port = server.port();
    ASSERT_GT(port, 0);
    std::vector<pid_t> prepared = children_of(server.pid());
    ASSERT_EQ(prepared.size(), 1u);
    // SIGSTOP cannot be caught or ignored, so from here until SIGCONT the prepared process takes
    // in nobody and forks nobody.
    ASSERT_EQ(::kill(prepared[0], SIGSTOP), 0);
    std::vector<std::unique_ptr<Call>> calls;
    for (int i = 0; i < CALLERS; ++i) {
        // One after another, each waiting for its paint before the next connects. As the prepared
        // process stands still all the while, no paint can have come from it or from a child of
        // its.
        calls.push_back(std::make_unique<Call>(port));
        ASSERT_EQ(calls.back()->until("\r\n"), "the paint\r\n") << "caller " << i;
    }
    ASSERT_EQ(::kill(prepared[0], SIGCONT), 0);
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    // Keys are sent only when all callers have been painted, so the calls are all on at the same
    // time. The empty rest shows that the session did not send the paint a second time.
    for (auto& call : calls) {
        call->send("a");
        EXPECT_EQ(call->until_closed(), "");
        expected.push_back(logged("127.0.0.1", call->port(), "N", "chosen \"a\""));
    }
    // The lines in any order, each caller's once; the line numbers are all
    // different.
    std::vector<std::string> lines = server.lines(expected.size());
    std::set<std::string> nodes;
    for (std::string& line : lines) {
        // Cuts the number out of " node 17:" and puts "N" in its place, so the lines can be
        // compared without knowing who got which number; 6 is the length of " node ". The
        // "listening on" line has no such part and stays as it is.
        size_t node = line.find(" node ");
        if (node == std::string::npos)
            continue;
        size_t colon = line.find(':', node);
        nodes.insert(line.substr(node + 6, colon - node - 6));
        line.replace(node + 6, colon - node - 6, "N");
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    // 300 different numbers for 300 callers on at once: no line was given to two of them.
    EXPECT_EQ(nodes.size(), static_cast<size_t>(CALLERS));
}

TEST(Listener, APaintLargerThanTheConnectionHoldsArrivesWholeAndOnce)
{
    // The prepared process sends what the connection takes at once; the
    // caller's process sends the rest.
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    // Over 4 MiB, meant to be more than the connection takes in one go. The lines are numbered so
    // that a lost, repeated or misplaced piece changes the text and cannot pass unnoticed.
    std::string big;
    for (int line = 0; big.size() < 4 * 1024 * 1024; ++line)
        big += "line " + std::to_string(line) + " of the paint\r\n";
    // A mark for until() that no earlier place can be taken for: the other lines end in
    // "paint\r\n", so a read that stops after one of them does not end the wait.
    big += "end\r\n";
    std::string paint_file = scratch.write("paint", big);
    Server server(server_args({"--listen", "127.0.0.1:0", "--paint", paint_file}, config));
    int port = server.port();
    ASSERT_GT(port, 0);
    Call call(port);
    // Compared whole, not shown: a diff of megabytes is no help.
    std::string received = call.until("end\r\n");
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
    call.send("a");
    // Nothing after the mark: the part sent at once and the part sent by the caller's process do
    // not overlap.
    EXPECT_EQ(call.until_closed(), "");
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port),
                                         logged("127.0.0.1", call.port(), "1", "chosen \"a\"")};
    EXPECT_EQ(server.lines(expected.size()), expected);
}

TEST(Listener, TellsTheCallerPastTheLimitThatTheLinesAreBusyAndGivesTheLowestFreeLine)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--max-callers", "2"}, config));
    int port = server.port();
    Call first(port), second(port);
    EXPECT_EQ(first.until("\r\n"), paint(1, "127.0.0.1", first.port(), "m"));
    EXPECT_EQ(second.until("\r\n"), paint(2, "127.0.0.1", second.port(), "m"));
    Call third(port);
    // The caller past the limit gets this text and is closed, with no paint before it and no
    // session.
    EXPECT_EQ(third.until_closed(), "all lines are busy\r\n");
    first.send("a");
    EXPECT_EQ(first.until_closed(), "");
    // The refusal comes before the first caller's ending because it was over before that caller
    // chose. It has "-" for a line, as none was taken.
    std::vector<std::string> expected = {
        "lightbar: listening on 127.0.0.1:" + std::to_string(port),
        logged("127.0.0.1", third.port(), "-", "busy (limit of 2 callers)"),
        logged("127.0.0.1", first.port(), "1", "chosen \"a\""),
    };
    EXPECT_EQ(server.lines(3), expected);
    Call fourth(port);
    EXPECT_EQ(fourth.until("\r\n"), paint(1, "127.0.0.1", fourth.port(), "m"));
}

TEST(Listener, LimitsTheCallersFromOneAddress)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--max-per-address", "2"}, config));
    int port = server.port();
    Call a1(port, "127.0.0.1"), a2(port, "127.0.0.1");
    EXPECT_EQ(a1.until("\r\n"), paint(1, "127.0.0.1", a1.port(), "m"));
    EXPECT_EQ(a2.until("\r\n"), paint(2, "127.0.0.1", a2.port(), "m"));
    Call a3(port, "127.0.0.1");
    EXPECT_EQ(a3.until_closed(), "all lines are busy\r\n");
    Call b1(port, "127.0.0.2");
    EXPECT_EQ(b1.until("\r\n"), paint(3, "127.0.0.2", b1.port(), "m"));
    std::vector<std::string> expected = {
        "lightbar: listening on 127.0.0.1:" + std::to_string(port),
        logged("127.0.0.1", a3.port(), "-", "busy (limit of 2 per address)"),
    };
    EXPECT_EQ(server.lines(2), expected);
}

// The key "f" makes the session say how many descriptors it has open, and the answer has to be 2
// whatever the listener holds just then. The test gives it plenty to leak: two listening sockets,
// another caller's connection, and balancers' connections whose headers are not complete.
TEST(Listener, GivesASessionNoDescriptorButItsConnectionAndItsReport)
{
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "unprepared");
        Scratch scratch;
        std::string config = scratch.write("menu.cfg", "m");
        std::vector<std::string> mode = {"--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--proxy-from", "127.0.0.2"};
        if (!prepared)
            mode.push_back("--unprepared");
        Server server(server_args(mode, config));
        std::vector<std::string> lines = server.lines(2);
        ASSERT_EQ(lines.size(), 2u);
        int port = server.port();
        // port() looks only at the first line, so the second socket's port is taken here, again
        // after the last colon because the address has colons too.
        int port6 = std::atoi(lines[1].c_str() + lines[1].rfind(':') + 1);
        EXPECT_EQ(lines[1], "lightbar: listening on [::1]:" + std::to_string(port6));
        // Another caller on, and a balancer's connection waiting for its header.
        Call other(port), waiting(port, "127.0.0.2");
        EXPECT_EQ(other.until("\r\n"), paint(1, "127.0.0.1", other.port(), "m"));

        int six = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port6));
        to.sin6_addr = in6addr_loopback;
        ASSERT_EQ(::connect(six, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        sockaddr_in6 from{};
        socklen_t length = sizeof from;
        ::getsockname(six, reinterpret_cast<sockaddr*>(&from), &length);
        std::string received;
        char buffer[256];
        ssize_t n;
        ASSERT_EQ(::send(six, "f", 1, 0), 1);
        while ((n = ::recv(six, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<size_t>(n));
        ::close(six);
        EXPECT_EQ(received, paint(2, "::1", ntohs(from.sin6_port), "m") + "open 2\r\n");
        std::vector<std::string> expected = {
            "lightbar: listening on 127.0.0.1:" + std::to_string(port),
            "lightbar: listening on [::1]:" + std::to_string(port6),
            logged("::1", ntohs(from.sin6_port), "2", "chosen \"f\""),
        };
        EXPECT_EQ(server.lines(expected.size()), expected);

        // A balancer's caller whose header comes after another connection
        // was taken in: that later one is not the session's either.
        Call named(port, "127.0.0.2"), later(port, "127.0.0.2");
        // Half a header keeps this connection open and waiting in the listener while the one that
        // came before it gets its session.
        later.send("PROXY TCP4 198.18.0");
        named.send("PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\nf");
        EXPECT_EQ(named.until_closed(), paint(2, "198.18.0.7", 40312, "m") + "open 2\r\n");
        expected.push_back(logged("198.18.0.7", 40312, "2", "chosen \"f\""));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
}

// --- PROXY headers ----------------------------------------------------------------

std::string v2_header(uint8_t command, uint8_t family, const std::string& addresses)
{
    // The length is given because the signature has a zero byte in fifth place; made from the bare
    // literal, the string would end after four bytes.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // The upper half of the byte is the protocol's version, 2, the lower half the command: 0x1
    // (PROXY) gives 0x21 and 0x0 (LOCAL) gives 0x20.
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    // The length of the address block, high byte first: 36 bytes are sent as 0x00 0x24. The
    // receiver needs it to know where the header ends and the caller's own bytes begin.
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xff);
    return header + addresses;
}

std::string v2_tcp6(const char* source, const char* destination, uint16_t source_port, uint16_t destination_port)
{
    // Two addresses of 16 bytes and two ports of 2 make 36. The source is at 0, the destination at
    // 16, the ports at 32 and 34.
    std::string block(36, '\0');
    ::inet_pton(AF_INET6, source, block.data());
    ::inet_pton(AF_INET6, destination, block.data() + 16);
    // Ports go high byte first: 40313 is 0x9d79, sent as 0x9d and then 0x79.
    block[32] = static_cast<char>(source_port >> 8);
    block[33] = static_cast<char>(source_port & 0xff);
    block[34] = static_cast<char>(destination_port >> 8);
    block[35] = static_cast<char>(destination_port & 0xff);
    // Command 0x1 says that the addresses are a real caller's; 0x21 is IPv6 (upper half 2) over
    // TCP (lower half 1).
    return v2_header(0x1, 0x21, block);
}

TEST(Listener, TakesTheCallersAddressFromTheHeaderOfABalancer)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.0/8"}, config));
    int port = server.port();
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};

    // Version 1, with the caller's first key in the same segment: only the
    // header is the listener's.
    {
        Call call(port);
        call.send("PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\na");
        EXPECT_EQ(call.until_closed(), paint(1, "198.18.0.7", 40312, "m"));
        expected.push_back(logged("198.18.0.7", 40312, "1", "chosen \"a\""));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
    // Version 2, IPv6.
    {
        Call call(port);
        call.send(v2_tcp6("2001:db8::7", "2001:db8::1", 40313, 23) + "b");
        EXPECT_EQ(call.until_closed(), paint(1, "2001:db8::7", 40313, "m"));
        expected.push_back(logged("2001:db8::7", 40313, "1", "chosen \"b\""));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
    // Version 2 LOCAL, as a balancer's check sends: not served, and not
    // logged on its own.
    {
        Call call(port);
        call.send(v2_header(0x0, 0x00, ""));
        EXPECT_EQ(call.until_closed(), "");
    }
    // The limit per address counts the header's addresses.
    {
        Server server2(server_args({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.1", "--max-per-address",
                                    "1"},
                                   config));
        int port2 = server2.port();
        Call first(port2), second(port2), other(port2);
        first.send("PROXY TCP4 198.18.0.7 198.18.0.1 1000 23\r\n");
        EXPECT_EQ(first.until("\r\n"), paint(1, "198.18.0.7", 1000, "m"));
        second.send("PROXY TCP4 198.18.0.7 198.18.0.1 1001 23\r\n");
        EXPECT_EQ(second.until_closed(), "all lines are busy\r\n");
        other.send("PROXY TCP4 198.18.0.8 198.18.0.1 1002 23\r\n");
        EXPECT_EQ(other.until("\r\n"), paint(2, "198.18.0.8", 1002, "m"));
        std::vector<std::string> expected2 = {
            "lightbar: listening on 127.0.0.1:" + std::to_string(port2),
            logged("198.18.0.7", 1001, "-", "busy (limit of 1 per address)"),
        };
        EXPECT_EQ(server2.lines(2), expected2);
    }
    // The LOCAL check left no line in the first server's log.
    Call last(port);
    last.send("PROXY TCP4 198.18.0.9 198.18.0.1 2 23\r\nz");
    EXPECT_EQ(last.until_closed(), paint(1, "198.18.0.9", 2, "m"));
    expected.push_back(logged("198.18.0.9", 2, "1", "chosen \"z\""));
    EXPECT_EQ(server.lines(expected.size()), expected);
}

// A balancer's health checks (version 2 LOCAL) get no session and no line
// of their own: their count is logged, at most once a minute, and when
// the listener stops.  Headers that name no address (version 1 UNKNOWN,
// version 2 with the family unspecified) are callers like any other, under
// the connection's own address.
TEST(Listener, CountsTheHealthChecksOfBalancersAndServesCallersOfNoAddressAsTheConnection)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.1"}, config));
    int port = server.port();
    ASSERT_GT(port, 0);
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    // One check without addresses and one with an IPv4 block of 4 + 4 + 2 + 2 = 12 zero bytes. The
    // block has to be read past and ignored: what makes it a check is the command.
    const std::string checks[] = {v2_header(0x0, 0x00, ""), v2_header(0x0, 0x11, std::string(12, '\0'))};
    for (const std::string& check : checks) {
        Call call(port);
        call.send(check);
        EXPECT_EQ(call.until_closed(), "");
    }
    // Whatever follows UNKNOWN in the line is not used as an address, even when it looks like one.
    // The last header is a version 2 PROXY command with no address family.
    const std::string unaddressed[] = {"PROXY UNKNOWN\r\n", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n",
                                       v2_header(0x1, 0x00, "")};
    for (const std::string& header : unaddressed) {
        Call call(port);
        call.send(header + "z");
        EXPECT_EQ(call.until_closed(), paint(1, "127.0.0.1", call.port(), "m"));
        expected.push_back(logged("127.0.0.1", call.port(), "1", "chosen \"z\""));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
    ::kill(server.pid(), SIGTERM);
    expected.push_back("lightbar: 2 health checks from balancers (PROXY LOCAL), not logged one by one");
    expected.push_back("lightbar: stopped listening, 0 callers on");
    EXPECT_EQ(server.wait_exit(), 0);
    // Asks for one line more than expected, so reading goes on to the end of the log and a surplus
    // line would be seen. As the listener has exited, the pipe's end stops the wait, not the
    // bound.
    EXPECT_EQ(server.lines(expected.size() + 1), expected);
}

TEST(Listener, CountsAnIPv6CallerByItsNetworkAndAnIPv4OneByItsAddress)
{
    // Callers from a balancer's headers, each staying on while the next
    // comes, against a limit of 2 per address.
    struct Call6 {
        // Sent as it is, straight after connecting. It may be a version 1 or a version 2 header,
        // so the callers here are not all IPv6.
        std::string header;
        std::string address;  // the caller's, as shown and logged
        int port;
        bool busy = false;    // refused: the limit is reached
    };
    struct Case {
        // Added after the common options; empty means the listener's default prefix for IPv6.
        std::vector<std::string> options;
        std::vector<Call6> calls;
    };
    // With "--ipv6-prefix 48" the callers in 2001:db8:0:1, 0:2 and 0:3 share their first 48 bits,
    // so the third is one too many; by the default of 64 bits they would be three networks. With
    // 128 only the very same address counts again: ::7 comes twice, ::8 does not add to it, and
    // the third ::7 is refused.
    const Case cases[] = {
        // By default one /64 is one address; another /64 is another.
        {{},
         {{v2_tcp6("2001:db8:0:1::7", "2001:db8::1", 1001, 23), "2001:db8:0:1::7", 1001},
          {v2_tcp6("2001:db8:0:1::8", "2001:db8::1", 1002, 23), "2001:db8:0:1::8", 1002},
          {v2_tcp6("2001:db8:0:1:ffff::9", "2001:db8::1", 1003, 23), "2001:db8:0:1:ffff::9", 1003, true},
          {v2_tcp6("2001:db8:0:2::7", "2001:db8::1", 1004, 23), "2001:db8:0:2::7", 1004}}},
        // A network of the sysop's choice.
        {{"--ipv6-prefix", "128"},
         {{v2_tcp6("2001:db8:0:1::7", "2001:db8::1", 1001, 23), "2001:db8:0:1::7", 1001},
          {v2_tcp6("2001:db8:0:1::7", "2001:db8::1", 1002, 23), "2001:db8:0:1::7", 1002},
          {v2_tcp6("2001:db8:0:1::8", "2001:db8::1", 1003, 23), "2001:db8:0:1::8", 1003},
          {v2_tcp6("2001:db8:0:1::7", "2001:db8::1", 1004, 23), "2001:db8:0:1::7", 1004, true}}},
        {{"--ipv6-prefix", "48"},
         {{v2_tcp6("2001:db8:0:1::7", "2001:db8::1", 1001, 23), "2001:db8:0:1::7", 1001},
          {v2_tcp6("2001:db8:0:2::7", "2001:db8::1", 1002, 23), "2001:db8:0:2::7", 1002},
          {v2_tcp6("2001:db8:0:3::7", "2001:db8::1", 1003, 23), "2001:db8:0:3::7", 1003, true}}},
        // IPv4, and IPv4-mapped IPv6, counted by the whole IPv4 address.
        {{},
         {{"PROXY TCP4 198.18.0.7 198.18.0.1 1001 23\r\n", "198.18.0.7", 1001},
          {v2_tcp6("::ffff:198.18.0.7", "::ffff:198.18.0.1", 1002, 23), "198.18.0.7", 1002},
          {"PROXY TCP4 198.18.0.7 198.18.0.1 1003 23\r\n", "198.18.0.7", 1003, true},
          {v2_tcp6("::ffff:198.18.0.8", "::ffff:198.18.0.1", 1004, 23), "198.18.0.8", 1004},
          {"PROXY TCP4 198.18.0.9 198.18.0.1 1005 23\r\n", "198.18.0.9", 1005}}},
    };
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.1",
                                            "--max-per-address", "2"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Server server(server_args(options, config));
        int port = server.port();
        std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
        // Keeps the connections open to the end of the case. A call that hung up would free its
        // place, and the later refusals would not come.
        std::vector<std::unique_ptr<Call>> on;
        // Raised only for callers who are served, since a refused one gets no line. In the first
        // case the lines are 1, 2, none, 3.
        int node = 0;
        for (const Call6& call : c.calls) {
            SCOPED_TRACE(std::to_string(call.port));
            on.push_back(std::make_unique<Call>(port));
            on.back()->send(call.header);
            if (call.busy) {
                EXPECT_EQ(on.back()->until_closed(), "all lines are busy\r\n");
                expected.push_back(logged(call.address, call.port, "-", "busy (limit of 2 per address)"));
            } else {
                EXPECT_EQ(on.back()->until("\r\n"), paint(++node, call.address, call.port, "m"));
            }
        }
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
}

// A flood of callers past the limit: five lines a second for each cause,
// then one with the count of the rest.
TEST(Listener, LogsRefusalsAtMostFiveASecondForEachCause)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--max-per-address", "1", "--proxy-from", "127.0.0.2"},
                              config));
    int port = server.port();
    ASSERT_GT(port, 0);
    Call on(port);
    EXPECT_EQ(on.until("\r\n"), paint(1, "127.0.0.1", on.port(), "m"));
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    // The listener is stopped while they connect, so that all of them come
    // within its second.
    ::kill(server.pid(), SIGSTOP);
    std::vector<std::unique_ptr<Call>> busy, garbage;
    for (int i = 0; i < 20; ++i) {
        // The kernel completes these 40 connections and holds them, with the bytes sent, until the
        // listener runs again.
        busy.push_back(std::make_unique<Call>(port));
        garbage.push_back(std::make_unique<Call>(port, "127.0.0.2"));
        garbage.back()->send("GET / HTTP/1.0\r\n\r\n");
    }
    ::kill(server.pid(), SIGCONT);
    for (auto& call : busy)
        EXPECT_EQ(call->until_closed(), "all lines are busy\r\n");
    for (auto& call : garbage)
        EXPECT_EQ(call->until_closed(), "");
    // The "listening on" line, five lines for each of the two causes, and for each cause one with
    // the count of the rest: 20 - 5 = 15.
    std::vector<std::string> lines = server.lines(1 + 5 + 5 + 2);
    std::vector<std::string> busy_lines, refused_lines, rest;
    // Sorts the lines by cause, leaving out the first. The colon in ": busy (" and ": refused ("
    // matters: it stands right before the ending in a single caller's line, while the counting
    // lines say "callers busy (" and so go to `rest`.
    for (size_t i = 1; i < lines.size(); ++i)
        (lines[i].find(": busy (") != std::string::npos      ? busy_lines
         : lines[i].find(": refused (") != std::string::npos ? refused_lines
                                                             : rest)
            .push_back(lines[i]);
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_EQ(busy_lines.size(), 5u);
    EXPECT_EQ(refused_lines.size(), 5u);
    // Which cause is summed up first is not fixed.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "lightbar: 15 more callers busy (limit of 1 per address) in that second, not logged",
                        "lightbar: 15 more callers refused (the connection does not start with a PROXY protocol "
                        "header) in that second, not logged",
                    }));
    // Each line logged is one of the callers'.
    std::set<std::string> possible;
    // Which five of the twenty are logged is left open, so each line is looked up among those that
    // could have been written. The ports differ, so every caller has a line of its own.
    for (auto& call : busy)
        possible.insert(logged("127.0.0.1", call->port(), "-", "busy (limit of 1 per address)"));
    for (auto& call : garbage)
        possible.insert(logged("127.0.0.2", call->port(), "-",
                               "refused (the connection does not start with a PROXY protocol header)"));
    for (const std::string& line : busy_lines)
        EXPECT_EQ(possible.count(line), 1u) << line;
    for (const std::string& line : refused_lines)
        EXPECT_EQ(possible.count(line), 1u) << line;
}

// Three ways for a balancer's connection to fail: bytes that are no header, no bytes at all, and
// an end inside the header. None of them is answered, and each is logged under the connection's
// own address with "-" for a line, because the header is settled before a line is given.
TEST(Listener, RefusesAConnectionFromABalancerWithoutAGoodHeader)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.1/32", "--proxy-timeout",
                               "0.3"},
                              config));
    int port = server.port();
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    Call garbage(port);
    garbage.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(garbage.until_closed(), "");
    expected.push_back(logged("127.0.0.1", garbage.port(), "-",
                              "refused (the connection does not start with a PROXY protocol header)"));
    EXPECT_EQ(server.lines(expected.size()), expected);

    Call silent(port);
    // The caller does nothing here; it is the listener that closes once the 0.3 seconds set above
    // are over, well within the bound of the wait.
    EXPECT_EQ(silent.until_closed(), "");
    expected.push_back(logged("127.0.0.1", silent.port(), "-", "refused (no PROXY header in time)"));
    EXPECT_EQ(server.lines(expected.size()), expected);

    Call cut(port);
    cut.send("PROXY TCP4 198.18.");
    // Ends the caller's bytes in the middle of the header, which the listener can tell at once
    // from a header that is merely slow.
    cut.close_sending();
    EXPECT_EQ(cut.until_closed(), "");
    expected.push_back(logged("127.0.0.1", cut.port(), "-", "refused (closed inside its PROXY header)"));
    EXPECT_EQ(server.lines(expected.size()), expected);
}

TEST(Listener, RefusesAHeaderFromAnAddressThatIsNoBalancer)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    for (const std::string& header :
         {std::string("PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\n"), v2_tcp6("2001:db8::7", "::1", 1, 2)}) {
        Server server(server_args({"--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.2"}, config));
        int port = server.port();
        // The listener is stopped while the caller connects and sends, so
        // that the header is there before the session looks.
        ::kill(server.pid(), SIGSTOP);
        Call call(port);
        call.send(header);
        ::kill(server.pid(), SIGCONT);
        EXPECT_EQ(call.until_closed(), "");
        std::vector<std::string> lines = server.lines(2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], logged("127.0.0.1", call.port(), "1",
                                   "refused (a PROXY header from an address not allowed to send one)"));
    }
}

TEST(Listener, ACallerWhoIsNoBalancerIsServedOnceItsFirstBytesStartNoHeader)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0", "--proxy-timeout", "0.3"}, config));
    int port = server.port();
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    // "P" may start a header: the call waits for more, and with none in
    // the header's time it is served (the session takes the "P" as the key
    // chosen).  More that makes it no header: served at once.
    // The listener is stopped while the caller connects and sends, so that
    // the bytes are there when it looks.
    for (const std::string& first : {std::string("P"), std::string("Px")}) {
        SCOPED_TRACE(first);
        ::kill(server.pid(), SIGSTOP);
        Call call(port);
        call.send(first);
        ::kill(server.pid(), SIGCONT);
        EXPECT_EQ(call.until("\r\n"), paint(1, "127.0.0.1", call.port(), "m"));
        EXPECT_EQ(call.until_closed(), "");
        // Both calls end alike, since the session takes one key, the "P". For "Px" this shows that
        // the bytes held back reach the session from the first one on and are not lost to the
        // check.
        expected.push_back(logged("127.0.0.1", call.port(), "1", "chosen \"P\""));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
    // More that makes it a header, in two pieces: refused on its line.
    ::kill(server.pid(), SIGSTOP);
    Call header(port);
    header.send("PRO");
    ::kill(server.pid(), SIGCONT);
    // Sent once the listener runs again, so it may find only "PRO" or the whole header. The
    // outcome has to be the same in either case.
    header.send("XY TCP4 198.18.0.7 198.18.0.1 40312 23\r\n");
    EXPECT_EQ(header.until_closed(), "");
    expected.push_back(logged("127.0.0.1", header.port(), "1",
                              "refused (a PROXY header from an address not allowed to send one)"));
    EXPECT_EQ(server.lines(expected.size()), expected);
}

// A header's signature split across segments, the second 50 ms after the
// first (there when the caller is taken in), from an address that may send
// none: nothing is served while the signature may yet come, and the header
// is refused.
TEST(Listener, WaitsForTheRestOfASplitSignatureFromACallerWhoIsNoBalancer)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    // No --proxy-from at all: the check for a header also applies where no balancer is named. The
    // time allowed for a header is left at its default, which must outlast the 50 ms of silence
    // below.
    Server server(server_args({"--listen", "[::1]:0"}, config));
    int port = server.port();
    ASSERT_GT(port, 0);
    std::vector<std::string> expected = {"lightbar: listening on [::1]:" + std::to_string(port)};
    const std::string v2 = v2_tcp6("2001:db8::7", "::1", 1, 2);
    // Both cuts fall inside the signature, so the first part alone does not decide: "PROX" for
    // version 1, and 9 of the 12 signature bytes for version 2.
    const std::pair<std::string, std::string> cases[] = {
        {"PROX", "Y TCP4 198.18.0.7 198.18.0.1 40312 23\r\n"},
        {v2.substr(0, 9), v2.substr(9)},
    };
    for (const auto& [start, rest] : cases) {
        SCOPED_TRACE(start);
        // The listener is stopped while the caller connects and the first
        // part comes, so that it is there when the listener looks.
        ::kill(server.pid(), SIGSTOP);
        Call call(port, "::1");
        ASSERT_TRUE(call.connected());
        call.send(start);
        ::kill(server.pid(), SIGCONT);
        // Neither paint nor closing may come in this time: serving would be too early, and so
        // would refusing.
        EXPECT_TRUE(call.silent_for(50));
        call.send(rest);
        EXPECT_EQ(call.until_closed(), "");
        expected.push_back(logged("::1", call.port(), "1",
                                  "refused (a PROXY header from an address not allowed to send one)"));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
}

// --- Signals ------------------------------------------------------------------------

TEST(Listener, ReadsTheConfigurationAgainOnHangUpAndKeepsTheOldOneWhenTheNewFails)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "one");
    Server server(server_args({"--listen", "127.0.0.1:0"}, config));
    int port = server.port();
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    // One change of the file, what the log says about it, and what the next caller is then served
    // with. After a failed reading `served` is still the text of the last good one.
    struct Step {
        std::string file;  // what the file holds before SIGHUP ("": removed)
        std::string said;
        std::string served;
    };
    // The two failures differ: a file that is read but turned down, and a file that cannot be
    // read. "four" comes last to show that failures do not stop the listener from taking a good
    // configuration later.
    const Step steps[] = {
        {"two", "lightbar: configuration read again for the callers to come", "two"},
        {"bad three", "lightbar: configuration refused, the one before kept: the configuration says bad", "two"},
        {"", "lightbar: configuration not read again, the one before kept: " + config + ": cannot be read", "two"},
        {"four", "lightbar: configuration read again for the callers to come", "four"},
    };
    // A caller on before the change keeps the configuration it came with.
    Call before(port);
    EXPECT_EQ(before.until("\r\n"), paint(1, "127.0.0.1", before.port(), "one"));
    for (const Step& step : steps) {
        if (step.file.empty())
            ::unlink(config.c_str());
        else
            scratch.write("menu.cfg", step.file);
        ::kill(server.pid(), SIGHUP);
        expected.push_back(step.said);
        // The signal is acted on in the listener's own time, so the test waits for its word. A
        // caller who came earlier could still be served with the configuration before.
        EXPECT_EQ(server.lines(expected.size()), expected);
        Call call(port);
        EXPECT_EQ(call.until("\r\n"), paint(2, "127.0.0.1", call.port(), step.served)) << step.file;
        call.send("c");
        EXPECT_EQ(call.until_closed(), "");
        expected.push_back(logged("127.0.0.1", call.port(), "2", "cancelled"));
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
}

// The first signal closes the door but leaves the calls alone; the second ends the calls that are
// left. The exit status is 0 in both stages, since being told to stop is no failure.
TEST(Listener, StopsAcceptingOnTerminateLetsCallsFinishAndEndsThemOnASecond)
{
    // SIGINT as SIGTERM; callers' processes forked from the prepared one
    // and from the listener itself.
    struct Case {
        int signo;
        bool prepared;
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + (c.prepared ? ", prepared" : ", unprepared"));
        Scratch scratch;
        std::string config = scratch.write("menu.cfg", "m");
        std::vector<std::string> mode = {"--listen", "127.0.0.1:0"};
        if (!c.prepared)
            mode.push_back("--unprepared");
        Server server(server_args(mode, config));
        int port = server.port();
        Call first(port), second(port);
        EXPECT_EQ(first.until("\r\n"), paint(1, "127.0.0.1", first.port(), "m"));
        EXPECT_EQ(second.until("\r\n"), paint(2, "127.0.0.1", second.port(), "m"));
        std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port),
                                             "lightbar: stopped listening, 2 callers on"};
        ::kill(server.pid(), c.signo);
        // Waits for the line before calling again; until then the listening socket might still be
        // open and take the late caller in.
        EXPECT_EQ(server.lines(expected.size()), expected);
        Call late(port);
        // The connection itself must fail. A listener that merely stopped accepting would still
        // let it succeed, as the kernel completes connections on an open listening socket.
        EXPECT_FALSE(late.connected());
        first.send("a");
        EXPECT_EQ(first.until_closed(), "");
        expected.push_back(logged("127.0.0.1", first.port(), "1", "chosen \"a\""));
        EXPECT_EQ(server.lines(expected.size()), expected);

        ::kill(server.pid(), c.signo);
        EXPECT_EQ(second.until_closed(), "");
        expected.push_back("lightbar: ending the 1 calls left");
        // The calls are ended with SIGTERM whichever signal the listener was sent, so SIGINT leads
        // to the same line.
        expected.push_back(logged("127.0.0.1", second.port(), "2", "signal (SIGTERM)"));
        EXPECT_EQ(server.wait_exit(), 0);
        EXPECT_EQ(server.lines(expected.size()), expected);
    }
}

TEST(Listener, CountsOneCallerOnInTheSingular)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server server(server_args({"--listen", "127.0.0.1:0"}, config));
    int port = server.port();
    Call only(port);
    EXPECT_EQ(only.until("\r\n"), paint(1, "127.0.0.1", only.port(), "m"));
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port),
                                         "lightbar: stopped listening, 1 caller on"};
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.lines(expected.size()), expected);
    only.send("c");
    EXPECT_EQ(only.until_closed(), "");
    expected.push_back(logged("127.0.0.1", only.port(), "1", "cancelled"));
    // One signal is enough when the last call ends by itself: the listener then exits without a
    // second.
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(server.lines(expected.size()), expected);
}

// --- Sockets, privileges, the log ---------------------------------------------------

// A listening socket on a free loopback port, as systemd would pass it.
int listening_socket(int& port)
{
    // Returns the descriptor and puts the port, chosen by the kernel, into `port`; on failure
    // returns -1 and leaves `port` alone. It is made without close-on-exec: if its number happens
    // to be 3 already, the child's dup2 onto the same number changes nothing and would not clear
    // the flag.
    int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listening;
}

TEST(Listener, ServesOnTheSocketsSystemdPasses)
{
    int port = 0;
    int listening = listening_socket(port);
    ASSERT_GE(listening, 0);

    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server::Setup setup;
    setup.handed = {listening};
    Server server(server_args({}, config), setup);
    ::close(listening);
    // The test's own copy is closed, so from here on only the listener holds the socket. It has to
    // find out the address from the descriptor, as no --listen was given.
    std::vector<std::string> expected = {"lightbar: listening on 127.0.0.1:" + std::to_string(port)};
    EXPECT_EQ(server.lines(1), expected);
    Call call(port);
    EXPECT_EQ(call.until("\r\n"), paint(1, "127.0.0.1", call.port(), "m"));
    call.send("q");
    EXPECT_EQ(call.until_closed(), "");
    expected.push_back(logged("127.0.0.1", call.port(), "1", "chosen \"q\""));
    EXPECT_EQ(server.lines(expected.size()), expected);

    // A descriptor that is no listening socket is refused.
    int pair[2];
    // A connected pair of stream sockets: a socket, but not a listening one, so checking for a
    // socket alone would let it through.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Server::Setup wrong;
    wrong.handed = {pair[0]};
    Server refused(server_args({}, config), wrong);
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_EQ(refused.lines(1),
              std::vector<std::string>{"lightbar: descriptor 3 that systemd passed is no listening socket"});
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Listener, RefusesToStartWithoutSocketsOrWithABadAddressOrConfiguration)
{
    Scratch scratch;
    std::string good = scratch.write("menu.cfg", "m");
    std::string bad = scratch.write("bad.cfg", "bad");
    // Each case has one mistake, and the listener must name it in its one line and exit with 1
    // before serving anybody. The unknown user is given without server_args, which would add a
    // second --user when run as root.
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {server_args({}, good), "lightbar: no address to listen on, and no sockets passed by systemd (LISTEN_FDS)"},
        {server_args({"--listen", "::1:23"}, good),
         "lightbar: cannot listen on \"::1:23\": an IPv6 address goes in brackets, as in [::1]:23"},
        {server_args({"--listen", "127.0.0.1:0", "--proxy-from", "10.0.0.0/33"}, good),
         "lightbar: proxy from \"10.0.0.0/33\": the prefix after \"/\" is no number from 0 to 32"},
        {server_args({"--listen", "127.0.0.1:0", "--max-per-address", "0"}, good),
         "lightbar: at least one caller at once, and one from each address, must be allowed"},
        {{"--listen", "127.0.0.1:0", "--user", "lightbar-no-such-user", good},
         "lightbar: there is no user \"lightbar-no-such-user\""},
        {server_args({"--listen", "127.0.0.1:0"}, bad),
         "lightbar: the configuration does not serve: the configuration says bad"},
        {server_args({"--listen", "127.0.0.1:0"}, scratch.dir + "/missing.cfg"),
         "lightbar: " + scratch.dir + "/missing.cfg: cannot be read"},
    };
    for (const Case& c : cases) {
        Server server(c.args);
        EXPECT_EQ(server.wait_exit(), 1) << c.said;
        // Read after the exit: what the listener wrote stays in the pipe until it is read.
        EXPECT_EQ(server.lines(1), std::vector<std::string>{c.said});
    }
}

// The limit of open files is raised to the hard one; a limit of callers
// it cannot hold is refused in one line, before anything is made for it.
TEST(Listener, RefusesMoreCallersThanItsDescriptorsHold)
{
    Scratch scratch;
    std::string good = scratch.write("menu.cfg", "m");
    // 64 open files are enough for 32 callers by the listener's own reckoning, so 33 is the first
    // number it must turn down. 32 itself is tried at the end, which pins the boundary from both
    // sides.
    const std::string SAID = "lightbar: cannot hold 33 callers at once: the limit of open files is 64 (ulimit -n), "
                             "enough for 32";
    struct Case {
        const char* callers;
        std::vector<std::string> said;
    } cases[] = {
        {"33", {SAID}},
        {"100000000", {"lightbar: cannot hold 100000000 callers at once: the limit of open files is 64 (ulimit -n), "
                       "enough for 32"}},
    };
    for (const Case& c : cases) {
        Server::Setup setup;
        // Sets the hard limit too, so the listener cannot raise its way out of it.
        setup.descriptors = 64;
        Server server(server_args({"--listen", "127.0.0.1:0", "--max-callers", c.callers}, good), setup);
        EXPECT_EQ(server.wait_exit(), 1) << c.callers;
        EXPECT_EQ(server.lines(1), c.said);
    }
    // 32 is held: it listens.
    Server::Setup setup;
    setup.descriptors = 64;
    Server server(server_args({"--listen", "127.0.0.1:0", "--max-callers", "32"}, good), setup);
    EXPECT_GT(server.port(), 0);
}

// How many of the log's lines are `line`, once it has come (or the bound
// has passed).
size_t times_logged(Server& server, const std::string& line)
{
    // Asks for one more line each round until the wanted one is there, because other lines may
    // come before it in any number. The round that gets fewer lines than it asked for has met the
    // bound or the end of the log and gives up with 0. Repeats that come later are not counted.
    for (size_t count = 1;; ++count) {
        std::vector<std::string> lines = server.lines(count);
        size_t times = static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
        if (times > 0 || lines.size() < count)
            return times;
    }
}

// Connections from a balancer that send nothing hold every descriptor the
// listener has; once they are given up, it takes the callers waiting
// again, with no call ending in between.
TEST(Listener, AcceptsAgainAsTheDescriptorsItRanOutOfAreFreed)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    Server::Setup setup;
    // Fewer descriptors than the 80 connections below need. The connections that cannot be
    // accepted wait in the kernel's queue, and for their callers they look connected.
    setup.descriptors = 64;
    Server server(server_args({"--listen", "127.0.0.1:0", "--max-callers", "32", "--proxy-from", "127.0.0.1"},
                              config),
                  setup);
    int port = server.port();
    ASSERT_GT(port, 0);
    const std::string PAUSED = "lightbar: callers wait: no descriptor to take them with (Too many open files); "
                               "accepting again as descriptors are freed";
    std::vector<std::unique_ptr<Call>> silent;
    for (int i = 0; i < 80; ++i)
        silent.push_back(std::make_unique<Call>(port));
    // The listener must say that it has run out before the connections are closed, or the test
    // would not have reached the state it is about.
    ASSERT_EQ(times_logged(server, PAUSED), 1u);
    // Closes all 80 at once. None of them was ever a call, so the listener has to notice the freed
    // descriptors by itself and not through a session's end.
    silent.clear();
    Call caller(port);
    // The caller comes from the balancer's address as well, so it needs a header to be served.
    caller.send("PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\n");
    EXPECT_EQ(caller.until("\r\n"), paint(1, "198.18.0.7", 40312, "m"));
    caller.send("a");
    EXPECT_EQ(caller.until_closed(), "");
    // The pause was logged once.
    std::string served = logged("198.18.0.7", 40312, "1", "chosen \"a\"");
    ASSERT_EQ(times_logged(server, served), 1u);
    // A count of 0 returns what has been read so far, which by now includes the served call's
    // line. The log is not compared whole, since the refusals of the silent connections stand in
    // it too.
    std::vector<std::string> lines = server.lines(0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), PAUSED), 1);
}

TEST(Listener, DropsToTheNamedUserAndRefusesToServeAsRoot)
{
    // Only root can change its user, and these checks start from root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: privileges cannot be dropped here";
    }
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    {
        // Arguments written out, as server_args would name a user when run as root, and the
        // refusal is about naming none.
        Server root({"--listen", "127.0.0.1:0", config});
        EXPECT_EQ(root.wait_exit(), 1);
        EXPECT_EQ(root.lines(1), std::vector<std::string>{
                                     "lightbar: refusing to serve callers as root: name a user to become (--user)"});
    }
    {
        Server as_root({"--listen", "127.0.0.1:0", "--user", "root", config});
        EXPECT_EQ(as_root.wait_exit(), 1);
        EXPECT_EQ(as_root.lines(1),
                  std::vector<std::string>{"lightbar: refusing to serve callers as root (user \"root\")"});
    }
    {
        // Users of the test's own, seen through files bound over the
        // system's: group 0 as the primary group, or as a supplementary one.
        std::string passwd = scratch.write("passwd", file_text("/etc/passwd") +
                                                         "lbprimary:x:64001:0::/nonexistent:/bin/false\n"
                                                         "lbextra:x:64002:64002::/nonexistent:/bin/false\n");
        // lbextra has a primary group of its own and is in group 0 only as a member listed here,
        // while lbprimary has group 0 in its passwd line. Checking the primary group alone would
        // miss the first of them.
        std::string group = scratch.write("group", "root:x:0:lbextra\nlbextra:x:64002:\nnogroup:x:65534:\n");
        for (const char* user : {"lbprimary", "lbextra"}) {
            SCOPED_TRACE(user);
            Server::Setup setup;
            // The binds are made in the child's own mount namespace, so the system's user and
            // group files stay as they are for everybody else.
            setup.bound = {{passwd, "/etc/passwd"}, {group, "/etc/group"}};
            Server grouped({"--listen", "127.0.0.1:0", "--user", user, config}, setup);
            EXPECT_EQ(grouped.wait_exit(), 1);
            EXPECT_EQ(grouped.lines(1), std::vector<std::string>{"lightbar: refusing to serve callers with group 0 "
                                                                 "(user \"" +
                                                                 std::string(user) + "\")"});
        }
    }
    Server server({"--listen", "127.0.0.1:0", "--user", "nobody", config});
    // Waits until the listener has said that it listens, so that /proc is not read while it is
    // still starting as root.
    int port = server.port();
    struct passwd* nobody = ::getpwnam("nobody");
    std::string ids = std::to_string(nobody->pw_uid);
    // The listener itself: every one of its user and group ids is nobody's.
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    std::string line, uid_line, gid_line, groups_line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0)
            uid_line = line;
        if (line.rfind("Gid:", 0) == 0)
            gid_line = line;
        if (line.rfind("Groups:", 0) == 0)
            groups_line = line;
    }
    std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    // The four numbers are the real, effective, saved and file system ids. The saved one matters
    // as much as the others: were it 0, the process could become root again.
    EXPECT_EQ(uid_line, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(gid_line, "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    // Only nobody's own group is left: the supplementary groups root had must be given up as well.
    // The kernel writes a blank after each group, hence the one at the end.
    EXPECT_EQ(groups_line, "Groups:\t" + gid + " ");
    Call call(port);
    // The session inherits the same ids from the listener and tells them in its greeting.
    EXPECT_EQ(call.until("\r\n"), "node 1 peer 127.0.0.1 port " + std::to_string(call.port()) + " uid " + uid +
                                      " gid " + gid + " config m\r\n");
}

// In a child that has become nobody but keeps root as its saved user id,
// dropping privileges refuses: root could be regained.
TEST(DropPrivileges, RefusesWhileRootCanBeRegained)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: no saved root user id to keep";
    }
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    uid_t id = nobody->pw_uid;
    // `saved` is the saved user id the child keeps, `said` what drop_privileges answers: an empty
    // string is success, anything else the reason for refusing.
    struct Case {
        uid_t saved;
        std::string said;
    };
    const Case cases[] = {
        {0, "could regain root after becoming user \"nobody\""},
        {id, ""},
    };
    for (const Case& c : cases) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // The change of user cannot be undone, so it is made in a child, and the test program
        // stays root for the tests that follow. The answer comes back through a pipe.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            // Real and effective id become nobody's in both cases and only the saved one differs.
            // With 0 saved, the process looks like nobody yet may set its effective id back to
            // root, and a look at the current ids alone would not show that.
            std::string said = ::setresuid(id, id, c.saved) == 0 ? lightbar::serve::drop_privileges("nobody")
                                                                 : "setresuid failed";
            (void)!::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(out[1]);
        // The parent's writing end is closed by now, so the loop below ends when the child has
        // exited; otherwise it would wait for ever on a pipe it holds open itself.
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(said, c.said) << "saved user id " << c.saved;
    }
}

// A syslog socket of the test's own.
struct SyslogSocket {
    // Keeps the directory of the socket for as long as the socket is in use; `path` and `fd` are
    // made after it, in this order.
    Scratch scratch;
    std::string path = scratch.dir + "/log";
    // A datagram socket, so each message sent arrives whole and by itself, and one receive is one
    // log line.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    // Binding creates the socket's file. Sending to it needs write permission on that file, which
    // is given to everybody because the listener may be nobody by the time it logs.
    SyslogSocket()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::chmod(path.c_str(), 0666);
    }
    ~SyslogSocket() { ::close(fd); }
    // The next message, without waiting longer than ten seconds; "" when none came, which then
    // fails the comparison in the test.
    std::string next()
    {
        struct pollfd watched = {fd, POLLIN, 0};
        if (::poll(&watched, 1, 10000) <= 0)
            return "";
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
};

// What a message to syslog looks like: the priority 30 is facility 3 (daemon) times 8 plus
// severity 6 (info). The pid is the listener's, and the text follows without the "lightbar: " that
// begins lines on standard error.
std::string syslog_line(pid_t pid, const std::string& text)
{
    return "<30>lightbar[" + std::to_string(pid) + "]: " + text;
}

TEST(Listener, LogsToSyslogWhenStandardErrorIsAConnectionOrClosed)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    for (bool closed : {false, true}) {
        // Made anew for each round, so no message of one listener can be read as the other's.
        SyslogSocket log;
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        Server::Setup setup;
        // A socket as standard error may be a connection to somebody outside, where log lines do
        // not belong; with no standard error there is nowhere else to write. Both must lead to
        // syslog.
        setup.errors = closed ? -2 : pair[1];
        setup.environment = {"LIGHTBAR_SYSLOG_SOCKET=" + log.path};
        Server server(server_args({"--listen", "127.0.0.1:0"}, config), setup);
        ::close(pair[1]);
        // Server::port() has nothing to read here, since the log is not on its pipe, so the port
        // is taken from the first message.
        std::string first = log.next();
        size_t colon = first.rfind(':');
        ASSERT_NE(colon, std::string::npos) << first;
        int port = std::atoi(first.c_str() + colon + 1);
        EXPECT_EQ(first, syslog_line(server.pid(), "listening on 127.0.0.1:" + std::to_string(port)));
        Call call(port);
        EXPECT_EQ(call.until("\r\n"), paint(1, "127.0.0.1", call.port(), "m"));
        // A byte beyond ASCII, to see that it is logged as an escape, "\x9B", and not raw.
        call.send("\x9b");
        EXPECT_EQ(call.until_closed(), "");
        EXPECT_EQ(without_duration(log.next()),
                  syslog_line(server.pid(), "127.0.0.1 port " + std::to_string(call.port()) +
                                                " node 1: chosen \"\\x9B\", T s"));
        // Nothing reached standard error.
        ::kill(server.pid(), SIGTERM);
        EXPECT_EQ(server.wait_exit(), 0);
        char byte;
        // Reading 0 bytes means the end of the connection with nothing written before it. The
        // listener has to have exited first, as its copy of the other end would keep this read
        // waiting.
        EXPECT_EQ(::read(pair[0], &byte, 1), 0);
        ::close(pair[0]);
    }
}

TEST(Listener, LogsToStandardErrorUnderTheJournalEvenWhenItIsASocket)
{
    Scratch scratch;
    std::string config = scratch.write("menu.cfg", "m");
    SyslogSocket log;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // --quiet leaves out the "listening on" line that tests normally learn the port from, so the
    // socket is made here, with a known port, and handed over.
    int port = 0;
    int listening = listening_socket(port);
    ASSERT_GE(listening, 0);
    Server::Setup setup;
    setup.errors = pair[1];
    // systemd sets JOURNAL_STREAM for services whose output goes to the journal. The value here is
    // made up: that it is set is enough for the listener to stay on standard error, although that
    // is a socket and a syslog socket is there too.
    setup.environment = {"LIGHTBAR_SYSLOG_SOCKET=" + log.path, "JOURNAL_STREAM=8:1234"};
    setup.handed = {listening};
    Server server(server_args({"--quiet"}, config), setup);
    // The second listener is to fail over its --listen argument, so it is given no sockets. It
    // shares standard error with the first.
    setup.handed.clear();
    Server complaint({"--listen", "bad", config}, setup);
    ::close(pair[1]);
    ::close(listening);
    {
        Call call(port);
        EXPECT_EQ(call.until("\r\n"), paint(1, "127.0.0.1", call.port(), "m"));
        call.send("a");
        EXPECT_EQ(call.until_closed(), "");
    }
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(complaint.wait_exit(), 1);
    // Quiet: no line of the first listener; the second's complaint, on
    // standard error.
    std::string said;
    char buffer[512];
    ssize_t n;
    // Reads until every copy of the other end is closed, which is so once both listeners have
    // exited and the test has closed its own.
    while ((n = ::read(pair[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(n));
    // The whole output of both listeners: --quiet silences the ordinary lines, the start and the
    // ended call among them, while a complaint about the arguments still comes out.
    EXPECT_EQ(said, "lightbar: cannot listen on \"bad\": no PORT, :PORT, ADDR:PORT or [ADDR6]:PORT\n");
    ::close(pair[0]);
}

}  // namespace
