// Doors through a protocol session the call already has, as an SSH or web
// caller's: the door's output reaches the caller only through the session's
// encoding, the caller's keys only through its decoding, the window size it
// tells reaches the door's terminal, and the session's own ending (a
// hang-up within the protocol, a fault, output it keeps for want of room)
// ends the door as it ends the call.
//
// The session is mostly a small protocol of the test's own, so that every
// byte on the wire can be told apart, and once the web's own WebSocket.  The
// door runs for real, apart in its namespaces, in a child process that
// stands for the caller's process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "remote/protocol_session.h"
#include "remote/web.h"
#include "tests/support/processes.h"
#include "tests/support/websocket_frames.h"

namespace lightbar::testing {
namespace {

using std::chrono::milliseconds;

// Output leaves as "[...]" frames; keys come as "<...>" frames, a window
// size as "{COLUMNS ROWS}"; "." ends the session within the protocol and
// any other byte between frames breaks it.  Without room ("-" takes it
// away, "+" gives it) output is kept, and "?" on the wire says so once.
// Each tick sends "*".
class FramedSession : public remote::ProtocolSession {
public:
    FramedSession(int columns, int rows, bool room) : columns_(columns), rows_(rows), room_(room) {}

    void receive(std::string_view bytes, std::string& keys) override
    {
        for (char c : bytes) {
            if (broken_ || hung_up_)
                return;
            if (in_ == '<') {
                if (c == '>')
                    in_ = 0;
                else
                    keys.push_back(c);
            } else if (in_ == '{') {
                if (c != '}') {
                    size_ += c;
                    continue;
                }
                in_ = 0;
                broken_ = std::sscanf(size_.c_str(), "%d %d", &columns_, &rows_) != 2;
                size_.clear();
                ++resizes_;
                resized_ = true;
            } else if (c == '<' || c == '{') {
                in_ = c;
            } else if (c == '.') {
                hung_up_ = true;
            } else if (c == '+' || c == '-') {
                room_ = c == '+';
                if (room_) {
                    outgoing_ += kept_;
                    kept_.clear();
                }
            } else {
                broken_ = true;
            }
        }
    }
    void encode(std::string_view bytes) override
    {
        std::string frame = "[" + std::string(bytes) + "]";
        if (room_) {
            outgoing_ += frame;
            return;
        }
        if (kept_.empty())
            outgoing_ += "?";
        kept_ += frame;
    }
    std::string& outgoing() override { return outgoing_; }
    bool broken() const override { return broken_; }
    bool hung_up() const override { return hung_up_; }
    bool waiting_for_room() const override { return !kept_.empty(); }
    bool take_resized() override { return std::exchange(resized_, false); }
    void tick() override { outgoing_ += "*"; }
    remote::CallerTerminal terminal() const override
    {
        return remote::CallerTerminal{columns_, rows_, resizes_, "Framed-Term", true, true};
    }

private:
    int columns_, rows_;
    unsigned resizes_ = 0;
    bool room_;
    bool resized_ = false;
    bool broken_ = false;
    bool hung_up_ = false;
    char in_ = 0;  // the frame being read: '<', '{', or none
    std::string size_;
    std::string kept_;
    std::string outgoing_;
};

// What the frames of `wire` carry, and whether `wire` is frames only (and
// bytes of `between` between them).
struct Framed {
    std::string text;
    bool only_frames = true;
};

Framed unframe(const std::string& wire, const std::string& between = "")
{
    Framed framed;
    bool inside = false;
    for (char c : wire) {
        if (inside && c == ']')
            inside = false;
        else if (inside)
            framed.text += c;
        else if (c == '[')
            inside = true;
        else if (between.find(c) == std::string::npos)
            framed.only_frames = false;
    }
    framed.only_frames = framed.only_frames && !inside;
    return framed;
}

// Run as root, the caller's process becomes nobody, as a listener's does
// (doors are not run as root); false when it cannot.
bool as_a_caller()
{
    if (::geteuid() != 0)
        return true;
    struct passwd* nobody = ::getpwnam("nobody");
    return nobody && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
}

// Whether doors can be kept apart here, as a caller's process; why not in
// `why`.
bool doors_apart(std::string& why)
{
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return false;
    pid_t child = ::fork();
    if (child == 0) {
        std::string error = "no user to run doors as";
        bool apart = as_a_caller() && door::isolation_available(error);
        std::string line = apart ? "" : error;
        (void)!::write(told[1], line.data(), line.size());
        ::_exit(apart ? 0 : 1);
    }
    ::close(told[1]);
    char buffer[512];
    ssize_t n;
    while ((n = ::read(told[0], buffer, sizeof buffer)) > 0)
        why.append(buffer, static_cast<size_t>(n));
    ::close(told[0]);
    int status = 1;
    ::waitpid(child, &status, 0);
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the call's session in the caller's process, on the caller's
// connection `fd`, as the call had it before the menu.
using MakeSession = std::function<std::unique_ptr<remote::ProtocolSession>(int fd)>;

MakeSession framed(bool room)
{
    return [room](int) { return std::make_unique<FramedSession>(90, 30, room); };
}

// A browser's upgrade to a WebSocket, and its answer.
const std::string UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: bbs.example:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Origin: http://bbs.example:8080\r\n\r\n";
const std::string SWITCHED = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The web's own session, its WebSocket opened before the door as it is
// before the menu: the upgrade is read off `fd` and answered.
MakeSession web()
{
    return [](int fd) -> std::unique_ptr<remote::ProtocolSession> {
        static const remote::WebSetup setup;  // a WebSocket needs no files
        auto session = std::make_unique<remote::WebSession>(setup);
        std::string keys;
        char buffer[4096];
        ssize_t n;
        while (session->status() == 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            session->receive(std::string_view(buffer, static_cast<size_t>(n)), keys);
        const std::string& answer = session->outgoing();
        if (session->status() != 101 ||
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
            return nullptr;
        session->outgoing().clear();
        return session;
    };
}

// What a server's WebSocket frames after the upgrade carry: the binary
// messages' bytes, the close's code (0: none), and whether every frame is
// whole and one of those, the close last.
struct WebFrames {
    std::string text;
    int closed_with = 0;
    bool only_those = true;
};

WebFrames unframe_web(const std::string& wire)
{
    WebFrames got;
    size_t at = wire.rfind("\r\n\r\n");
    at = at == std::string::npos ? wire.size() : at + 4;
    auto byte = [&wire](size_t i) { return static_cast<unsigned char>(wire[i]); };
    while (at < wire.size()) {
        if (at + 2 > wire.size())
            break;
        size_t length = byte(at + 1) & 0x7F, header = 2;
        if (length == 126 && at + 4 <= wire.size()) {
            length = byte(at + 2) << 8 | byte(at + 3);
            header = 4;
        }
        if ((byte(at + 1) & 0x80) || length > 126 * 520 || at + header + length > wire.size())
            break;
        std::string payload = wire.substr(at + header, length);
        if (byte(at) == 0x82 && !got.closed_with)
            got.text += payload;
        else if (byte(at) == 0x88 && payload.size() == 2)
            got.closed_with = static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
        else
            got.only_those = false;
        at += header + length;
    }
    got.only_those = got.only_those && at == wire.size();
    return got;
}

// The door of `options` run through the session `make` makes, in a child
// process, the caller's process, on one end of a socket pair; the test is
// the caller on the other end.
class DoorThroughSession {
public:
    DoorThroughSession(const door::DoorOptions& options, const MakeSession& make)
    {
        int pair[2], result[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(result, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ < 0) {
            for (int fd : {pair[0], pair[1], result[0], result[1]})
                ::close(fd);
            return;
        }
        if (pid_ == 0) {
            ::close(pair[0]);
            ::close(result[0]);
            if (!as_a_caller())
                ::_exit(1);
            std::unique_ptr<remote::ProtocolSession> session = make(pair[1]);
            door::DoorEnd end;
            if (session) {
                door::Call call;
                door::Chooser chooser{"o", "127.0.0.1", 1, "ada"};
                end = call.run(options, chooser, pair[1], pair[1], session.get());
            }
            std::string told = std::to_string(static_cast<int>(end.outcome)) + " " + std::to_string(end.status);
            (void)!::write(result[1], told.data(), told.size());
            ::_exit(0);
        }
        ::close(pair[1]);
        ::close(result[1]);
        caller_ = pair[0];
        result_ = result[0];
    }
    ~DoorThroughSession()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
        if (caller_ >= 0)
            ::close(caller_);
        if (result_ >= 0)
            ::close(result_);
    }

    bool started() const { return pid_ > 0; }

    void send(const std::string& bytes)
    {
        ASSERT_EQ(::send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until what the wire carries, as `carried` takes it out, ends
    // with `end`, or for a bound.
    bool read_until(const std::string& end, const std::function<std::string(const std::string&)>& carried)
    {
        auto until = door::Clock::now() + milliseconds(10000);
        for (;;) {
            std::string text = carried(wire_);
            if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
                return true;
            if (!read_some(until))
                return false;
        }
    }
    // The same for what FramedSession's frames carry.
    bool read_framed_until(const std::string& end, const std::string& between = "")
    {
        return read_until(end, [between](const std::string& wire) { return unframe(wire, between).text; });
    }
    // Reads until `wire` has arrived whole, or for a bound.
    bool read_wire(const std::string& wanted)
    {
        auto until = door::Clock::now() + milliseconds(10000);
        while (wire_.find(wanted) == std::string::npos)
            if (!read_some(until))
                return false;
        return true;
    }

    // How the door ended, as "OUTCOME STATUS", once the child said so.
    std::string ended()
    {
        std::string told;
        struct pollfd ready = {result_, POLLIN, 0};
        char buffer[64];
        ssize_t n = 0;
        while (::poll(&ready, 1, 20000) == 1 && (n = ::read(result_, buffer, sizeof buffer)) > 0)
            told.append(buffer, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // What was sent to the end.
        while (read_some(door::Clock::now())) {
        }
        return told;
    }

    const std::string& wire() const { return wire_; }

private:
    bool read_some(door::Clock::time_point until)
    {
        auto left = std::chrono::duration_cast<milliseconds>(until - door::Clock::now()).count();
        struct pollfd ready = {caller_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left, 0))) != 1)
            return false;
        char buffer[4096];
        ssize_t n = ::recv(caller_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        wire_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int caller_ = -1;
    int result_ = -1;
    std::string wire_;
};

std::string outcome(door::Outcome outcome, int status = -1)
{
    return std::to_string(static_cast<int>(outcome)) + " " + std::to_string(status);
}

class SessionDoor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!doors_apart(why))
            GTEST_SKIP() << "doors cannot be kept apart here: " << why;
    }
};

TEST_F(SessionDoor, OutputKeysAndResizesGoThroughTheSession)
{
    door::DoorOptions options;
    options.command = "echo \"term $TERM size $(stty size)\"; read -r line; "
                      "echo \"line ($line) size $(stty size)\"; exit 7";
    DoorThroughSession door(options, framed(true));
    ASSERT_TRUE(door.started());
    // The terminal the session tells: its size and its type, as TERM.
    ASSERT_TRUE(door.read_framed_until("term framed-term size 30 90\r\n")) << door.wire();
    // A resize, then a line in two pieces of a frame.
    door.send("{100 40}<hel");
    door.send("lo\r>");
    EXPECT_EQ(door.ended(), outcome(door::Outcome::exited, 7));
    Framed framed = unframe(door.wire());
    EXPECT_TRUE(framed.only_frames) << door.wire();
    EXPECT_EQ(framed.text, "term framed-term size 30 90\r\nhello\r\nline (hello) size 40 100\r\n");
}

TEST_F(SessionDoor, TheSessionsOwnEndEndsTheDoorWithAllItStarted)
{
    struct Case {
        const char* name;
        std::string send;
        door::Outcome ends;
    };
    const Case cases[] = {
        {"the caller hangs up within the protocol", ".", door::Outcome::hung_up},
        {"the caller breaks the protocol", "x", door::Outcome::protocol_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door::DoorOptions options;
        options.command = "setsid sleep 1234.31 & echo ready; exec sleep 1234.31";
        DoorThroughSession door(options, framed(true));
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.read_framed_until("ready\r\n")) << door.wire();
        ASSERT_EQ(processes_marked_once("1234.31", [](const std::vector<pid_t>& on) { return on.size() == 2; })
                      .size(),
                  2u);
        // The connection stays open: only the protocol said it.
        door.send(c.send);
        EXPECT_EQ(door.ended(), outcome(c.ends));
        EXPECT_EQ(unframe(door.wire()).text, "ready\r\n");
        EXPECT_EQ(processes_marked_gone("1234.31"), std::vector<pid_t>{});
    }
}

TEST_F(SessionDoor, OutputTheSessionKeepsForRoomWaitsAsAWriteDoes)
{
    // The session has no room: the door's first output is kept.  Room given
    // before the write timeout lets it go (the caller is read meanwhile);
    // none given ends the call by the timeout.
    struct Case {
        const char* name;
        milliseconds write_timeout;
        bool give_room;
        door::Outcome ends;
        std::string got;
    };
    const Case cases[] = {
        {"room is given", milliseconds(20000), true, door::Outcome::hung_up, "ready\r\n"},
        {"no room is given", milliseconds(300), false, door::Outcome::write_timeout, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door::DoorOptions options;
        options.command = "echo ready; exec sleep 1234.32";
        options.write_timeout = c.write_timeout;
        DoorThroughSession door(options, framed(false));
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.read_wire("?")) << door.wire();
        if (c.give_room) {
            door.send("+");
            ASSERT_TRUE(door.read_framed_until("ready\r\n", "?")) << door.wire();
            door.send(".");
        }
        EXPECT_EQ(door.ended(), outcome(c.ends));
        Framed framed = unframe(door.wire(), "?");
        EXPECT_TRUE(framed.only_frames) << door.wire();
        EXPECT_EQ(framed.text, c.got);
        EXPECT_EQ(processes_marked_gone("1234.32"), std::vector<pid_t>{});
    }
}

TEST(SessionDoorRefused, ASocketDoorIsRefusedUnderAnotherProtocol)
{
    door::DoorOptions options;
    options.command = "echo never";
    options.mode = door::Mode::socket;
    FramedSession session(80, 25, true);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    door::Call call;
    ::testing::internal::CaptureStderr();
    door::DoorEnd end = call.run(options, door::Chooser{"o", "127.0.0.1", 1, ""}, pair[1], pair[1], &session);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lightbar: a door in socket mode needs a telnet caller\n");
    EXPECT_EQ(end.outcome, door::Outcome::failed);
    EXPECT_EQ(session.outgoing(), "");
    char byte;
    EXPECT_EQ(::recv(pair[0], &byte, 1, MSG_DONTWAIT), -1);  // nothing was sent to the caller
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(SessionDoor, TheSessionIsTickedAsInTheMenu)
{
    door::DoorOptions options;
    options.command = "echo ready; exec sleep 1234.34";
    options.tick_every = milliseconds(20);
    DoorThroughSession door(options, framed(true));
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.read_framed_until("ready\r\n", "*")) << door.wire();
    // Tick after tick, with nothing from the caller.
    ASSERT_TRUE(door.read_wire("**")) << door.wire();
    door.send(".");
    EXPECT_EQ(door.ended(), outcome(door::Outcome::hung_up));
    Framed framed = unframe(door.wire(), "*");
    EXPECT_TRUE(framed.only_frames) << door.wire();
    EXPECT_EQ(framed.text, "ready\r\n");
    EXPECT_EQ(processes_marked_gone("1234.34"), std::vector<pid_t>{});
}

TEST_F(SessionDoor, ThroughABrowsersWebSocket)
{
    // The door's output leaves as binary messages, a text message is its
    // keys, the page's fixed terminal is the door's, and the browser's
    // close ends the door as a hang-up.
    door::DoorOptions options;
    options.command = "echo \"term $TERM size $(stty size)\"; read -r line; echo \"line ($line)\"; "
                      "exec sleep 1234.33";
    DoorThroughSession door(options, web());
    ASSERT_TRUE(door.started());
    door.send(UPGRADE);
    auto carried = [](const std::string& wire) { return unframe_web(wire).text; };
    ASSERT_TRUE(door.read_until("term xterm-256color size 25 80\r\n", carried)) << door.wire();
    door.send(websocket::client_frame(0x81, "hi\r"));
    ASSERT_TRUE(door.read_until("line (hi)\r\n", carried)) << door.wire();
    door.send(websocket::client_frame(0x88, "\x03\xe8"));
    EXPECT_EQ(door.ended(), outcome(door::Outcome::hung_up));
    EXPECT_EQ(door.wire().substr(0, SWITCHED.size()), SWITCHED);
    WebFrames frames = unframe_web(door.wire());
    EXPECT_TRUE(frames.only_those) << door.wire();
    EXPECT_EQ(frames.text, "term xterm-256color size 25 80\r\nhi\r\nline (hi)\r\n");
    EXPECT_EQ(frames.closed_with, 1000);
    EXPECT_EQ(processes_marked_gone("1234.33"), std::vector<pid_t>{});
}

}  // namespace
}  // namespace lightbar::testing
