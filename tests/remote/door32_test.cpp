// The DOOR32.SYS drop file: a table of good and damaged files, the names
// under which the board may have written it, and the checks on the
// descriptor it names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "remote/door32.h"
#include "tests/support/peer.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::remote {
namespace {

// Exercises the handling of a drop file one function at a time: parse_door32 on text in memory,
// time_left on the minutes it yields, load_door32 on real files in a scratch directory, and
// check_handle on descriptors opened for the purpose. Most tests loop over a local table, and
// SCOPED_TRACE tells which row failed. Error texts are compared whole, so rewording a message
// breaks the matching row. TELNET_DROP serves both the parser and the loader tests; its node, 3,
// is expected in both.
const std::string TELNET_DROP =
    "2\r\n7\r\n38400\r\nHarbour BBS 1.2\r\n42\r\nAda Park\r\nadap\r\n20\r\n55\r\n1\r\n3\r\n";

// Holds just the fields that vary from row to row; the remaining ones are checked once, after the
// loop.
struct GoodCase {
    const char* name;
    std::string text;
    CommType comm;
    int handle;
    long minutes;
    Emulation emulation;
    long node;
};

TEST(Door32, GoodFilesAreRead)
{
    // The rows fix what the parser tolerates: either line ending, a missing final newline, spaces
    // round a number (" 4 " gives handle 4), blank lines at the end and a twelfth line.
    const GoodCase cases[] = {
        {"telnet, CRLF", TELNET_DROP, CommType::telnet, 7, 55, Emulation::ansi, 3},
        {"telnet, LF", "2\n7\n38400\nHarbour BBS 1.2\n42\nAda Park\nadap\n20\n55\n1\n3\n", CommType::telnet, 7, 55,
         Emulation::ansi, 3},
        {"no newline after the last line", "2\n7\n0\nB\n1\nA\nb\n0\n9\n1\n1", CommType::telnet, 7, 9,
         Emulation::ansi, 1},
        {"blank lines after the last, spaces round numbers", "1\n 4 \n9600\nB\n1\nA\nb\n10\n0\n2\n1\n\n\n",
         CommType::serial, 4, 0, Emulation::avatar, 1},
        {"local, lines beyond the eleventh ignored", "0\n0\n0\nB\n1\nA\nb\n10\n30\n1\n1\nextra\n", CommType::local, 0,
         30, Emulation::ansi, 1},
        {"ASCII is read (the run refuses it)", "2\n5\n0\nB\n1\nA\nb\n10\n30\n0\n1\n", CommType::telnet, 5, 30,
         Emulation::ascii, 1},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh DropFile for each row, so a field the parser failed to set cannot pass on the
        // value of the row before.
        DropFile drop;
        std::string error;
        ASSERT_TRUE(parse_door32(c.text, drop, error)) << error;
        EXPECT_EQ(drop.comm_type, c.comm);
        EXPECT_EQ(drop.handle, c.handle);
        EXPECT_EQ(drop.minutes_left, c.minutes);
        EXPECT_EQ(drop.emulation, c.emulation);
        EXPECT_EQ(drop.node, c.node);
    }
    DropFile drop;
    std::string error;
    ASSERT_TRUE(parse_door32(TELNET_DROP, drop, error));
    EXPECT_EQ(drop.baud, 38400);
    EXPECT_EQ(drop.software, "Harbour BBS 1.2");
    EXPECT_EQ(drop.user_record, 42);
    EXPECT_EQ(drop.real_name, "Ada Park");
    EXPECT_EQ(drop.alias, "adap");
    EXPECT_EQ(drop.security_level, 20);
}

struct DamagedCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(Door32, DamagedFilesAreRefusedWithTheLineAtFault)
{
    const DamagedCase cases[] = {
        {"empty", "", "has 0 lines, a drop file has 11"},
        {"ten lines", "2\n7\n0\nB\n1\nA\nb\n0\n9\n1\n", "has 10 lines, a drop file has 11"},
        {"comm type 3", "3\n7\n0\nB\n1\nA\nb\n0\n9\n1\n1\n", "line 1 (comm type): \"3\" is out of range"},
        {"handle not a number", "2\nseven\n0\nB\n1\nA\nb\n0\n9\n1\n1\n",
         "line 2 (comm handle): \"seven\" is not a number"},
        {"negative handle", "2\n-1\n0\nB\n1\nA\nb\n0\n9\n1\n1\n", "line 2 (comm handle): \"-1\" is not a number"},
        {"handle past any descriptor", "2\n99999999999\n0\nB\n1\nA\nb\n0\n9\n1\n1\n",
         "line 2 (comm handle): \"99999999999\" is out of range"},
        {"minutes in words", "2\n7\n0\nB\n1\nA\nb\n0\nten\n1\n1\n",
         "line 9 (minutes left): \"ten\" is not a number"},
        {"emulation 5", "2\n7\n0\nB\n1\nA\nb\n0\n9\n5\n1\n", "line 10 (emulation): \"5\" is out of range"},
        {"node empty", "2\n7\n0\nB\n1\nA\nb\n0\n9\n1\n\n", "has 10 lines, a drop file has 11"},
        {"node blank among lines", "2\n7\n0\nB\n1\nA\nb\n0\n9\n1\n\nx\n", "line 11 (node): \"\" is not a number"},
        {"a NUL byte", std::string("2\n7\n0\nB\n1\nA\nb\n0\n9\n1\n1\0\n", 23), "not a text file"},
        {"the lines of another file", "[door]\nname=menu\n", "has 2 lines, a drop file has 11"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        DropFile drop;
        std::string error;
        EXPECT_FALSE(parse_door32(c.text, drop, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Door32, MinutesLeftAreMinutesOfTimeUpToTheCap)
{
    struct TimeCase {
        long minutes;
        std::optional<std::chrono::seconds> left;
    };
    // Zero minutes is a real limit of zero seconds, distinct from no value. The cap itself already
    // gives no value; one minute less is still converted, at 60 seconds a minute.
    const TimeCase cases[] = {
        {0, std::chrono::seconds(0)},
        {1, std::chrono::seconds(60)},
        {30, std::chrono::seconds(1800)},
        {MOST_MINUTES_LEFT - 1, std::chrono::seconds((MOST_MINUTES_LEFT - 1) * 60)},
        {MOST_MINUTES_LEFT, std::nullopt},
        {9999999999L, std::nullopt},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(time_left(c.minutes), c.left);
    }
}

using Door32Files = testing::ScratchDirTest;

TEST_F(Door32Files, TheBoardMayWriteEitherCase)
{
    struct NameCase {
        const char* written;
        std::string asked;  // relative to the directory; "" is the directory itself
    };
    const NameCase cases[] = {
        {"DOOR32.SYS", "DOOR32.SYS"}, {"door32.sys", "door32.sys"}, {"door32.sys", "DOOR32.SYS"},
        {"DOOR32.SYS", "door32.sys"}, {"door32.sys", ""},           {"DOOR32.SYS", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.written) + " asked as '" + c.asked + "'");
        // One spelling exists at a time: the file is removed at the end of each round, or a
        // leftover DOOR32.SYS could answer a row meant to find door32.sys.
        std::string path = write(c.written, TELNET_DROP);
        DropFile drop;
        std::string used, error;
        EXPECT_TRUE(load_door32(dir_ + "/" + c.asked, drop, used, error)) << error;
        // The path reported is that of the file found, not the spelling or the directory asked
        // for.
        EXPECT_EQ(used, path);
        EXPECT_EQ(drop.node, 3);
        ::unlink(path.c_str());
    }
}

TEST_F(Door32Files, FilesThatCannotBeReadSayWhy)
{
    DropFile drop;
    std::string used, error;
    EXPECT_FALSE(load_door32(dir_ + "/nothing.sys", drop, used, error));
    EXPECT_EQ(error, "No such file or directory");
    // 70000 characters on a single line: the size is reported, not the line count.
    EXPECT_FALSE(load_door32(write("big.sys", std::string(70000, '1')), drop, used, error));
    EXPECT_EQ(error, "file too large for a drop file");
    // The device opens and reads as empty, so the answer must come from its kind rather than from
    // "has 0 lines".
    EXPECT_FALSE(load_door32("/dev/null", drop, used, error));
    EXPECT_EQ(error, "not a regular file");
}

TEST(Door32Handle, TheHandleMustBeOfItsKind)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int datagram[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // A TCP socket listening on loopback, and one never connected.
    int listening = testing::listening_loopback();
    int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Duplicated and closed after the other descriptors are made, so that none of them takes the
    // freed number.
    int closed = ::dup(pipe_fds[0]);
    ::close(closed);

    struct HandleCase {
        CommType comm;
        int fd;
        std::string error;
    };
    // The listening and unconnected sockets are stream sockets, so they get past the first check
    // and fail for want of a peer. The datagram pair has peers but the wrong type.
    const HandleCase cases[] = {
        {CommType::telnet, pair[0], ""},
        {CommType::telnet, datagram[0], "handle " + std::to_string(datagram[0]) + ": not a stream socket"},
        {CommType::telnet, pipe_fds[0], "handle " + std::to_string(pipe_fds[0]) + ": not a stream socket"},
        {CommType::telnet, closed, "handle " + std::to_string(closed) + ": Bad file descriptor"},
        {CommType::telnet, listening, "handle " + std::to_string(listening) + ": not a connected socket"},
        {CommType::telnet, unconnected, "handle " + std::to_string(unconnected) + ": not a connected socket"},
        {CommType::serial, slave, ""},
        {CommType::serial, pair[0], "handle " + std::to_string(pair[0]) + ": not a serial line (a terminal)"},
        {CommType::local, closed, ""},  // the local terminal is not a handle
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.fd);
        DropFile drop;
        drop.comm_type = c.comm;
        drop.handle = c.fd;
        std::string error;
        // An empty expected error doubles as the expectation that the handle is accepted.
        EXPECT_EQ(check_handle(drop, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    // The number in closed is left out, as it is no longer open.
    for (int fd : {pair[0], pair[1], datagram[0], datagram[1], pipe_fds[0], pipe_fds[1], master, slave, listening,
                   unconnected})
        ::close(fd);
}

}  // namespace
}  // namespace lightbar::remote
