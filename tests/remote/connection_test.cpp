// A caller's connection between its descriptor and the session's two
// directions: what the caller's client sends against the keys and the
// answers on the wire, what the menu paints against the wire and the
// copies, a session prepared before its caller arrived, and a caller that
// stops reading.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "remote/caller_output.h"
#include "remote/connection.h"
#include "tests/support/telnet_bytes.h"

namespace lightbar::remote {
namespace {

#define BINARY "\x00"

// A connected pair of stream sockets: `ours` for the connection, `theirs`
// as the caller's client.
struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~SocketPair()
    {
        ::close(ours);
        ::close(theirs);
    }
    // Everything the caller's client has been sent so far.
    std::string received() const
    {
        std::string all;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(theirs, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            all.append(buffer, static_cast<size_t>(got));
        return all;
    }
};

constexpr std::chrono::milliseconds WRITE_TIMEOUT{30000};
const std::string TELNET_OPENING = B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03");

// The caller's bytes become keys, answers to the protocol go out at once
// and before the paint, and the paint is encoded for the wire, with the
// copy of it unencoded.
TEST(Connection, KeysAnswersAndPaintOfEachProtocol)
{
    struct Case {
        const char* name;
        Protocol protocol;
        std::string from_client;
        std::string keys;
        std::string at_once;  // on the wire once the client's bytes are read
        std::string painted;
        std::string wire;     // on the wire after the paint
    } cases[] = {
        {"telnet", Protocol::telnet, B("a" IAC IAC "\r\0"), B("a\xff\r"), TELNET_OPENING, B("x\xff\r"),
         B("x" IAC IAC "\r\0")},
        {"telnet, the client asks for binary", Protocol::telnet, B(IAC DO BINARY "k"), "k",
         TELNET_OPENING + B(IAC WILL BINARY), B("x\r"), B("x\r")},
        {"raw", Protocol::raw, B("a\xff\r\0"), B("a\xff\r\0"), "", B("x\xff\r"), B("x\xff\r")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        int copy[2];
        ASSERT_EQ(::pipe(copy), 0);
        session::EventLoop loop;
        Connection connection(pair.ours, c.protocol, loop, WRITE_TIMEOUT);
        CallerOutput output(connection, loop, WRITE_TIMEOUT);
        output.add_copy(copy[1]);
        connection.open();
        std::string keys;
        EXPECT_TRUE(connection.decode(c.from_client, keys));
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(pair.received(), c.at_once);
        output.write(c.painted);
        output.flush();
        EXPECT_EQ(pair.received(), c.wire);
        ::close(copy[1]);
        std::string copied(64, '\0');
        ssize_t got = ::read(copy[0], copied.data(), copied.size());
        copied.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ::close(copy[0]);
        EXPECT_EQ(copied, c.painted);
        EXPECT_EQ(loop.end_reason(), session::SessionEnd::none);
    }
}

// Held, nothing reaches the caller; released, all that was held but the
// bytes that went another way, then what follows as it is sent.
TEST(Connection, WhatIsHeldGoesOutOnReleaseButWhatWentAnotherWay)
{
    for (size_t already_sent : {size_t(0), size_t(4), TELNET_OPENING.size() + 5}) {
        SCOPED_TRACE(already_sent);
        SocketPair pair;
        session::EventLoop loop;
        Connection connection(pair.ours, Protocol::telnet, loop, WRITE_TIMEOUT);
        connection.hold();
        connection.open();
        connection.send("paint");
        EXPECT_EQ(pair.received(), "");
        std::string held = TELNET_OPENING + "paint";
        EXPECT_EQ(connection.held(), held);
        connection.release(already_sent);
        connection.send("more");
        EXPECT_EQ(pair.received(), held.substr(std::min(already_sent, held.size())) + "more");
    }
}

// A caller that stops reading ends the session once a write has stayed
// blocked for the write timeout; a caller that is gone ends it at once.
// Nothing more is sent after either.
TEST(Connection, ABlockedOrFailedWriteEndsTheSession)
{
    struct Case {
        const char* name;
        bool client_gone;
        session::SessionEnd reason;
    } cases[] = {
        {"the client reads nothing", false, session::SessionEnd::write_timeout},
        {"the client is gone", true, session::SessionEnd::closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        if (c.client_gone) {
            ::close(pair.theirs);
            pair.theirs = -1;
        }
        session::EventLoop loop;
        Connection connection(pair.ours, Protocol::raw, loop, std::chrono::milliseconds(50));
        connection.send(std::string(8 << 20, 'x'));  // more than any socket buffer holds
        EXPECT_EQ(loop.end_reason(), c.reason);
        if (!c.client_gone) {
            std::string before = pair.received();
            connection.send("after");
            EXPECT_EQ(pair.received(), "") << "sent after the end";
            EXPECT_LT(before.size(), size_t(8) << 20);
        }
    }
}

}  // namespace
}  // namespace lightbar::remote
