// The messages between the processes of `lightbar serve`, on a socket pair
// as on the listener's channels: each type's body as it was sent, what
// travels beside it, a message of another version dropped, the other
// side's end, and a verdict in a stream.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "serve/messages.h"

namespace lightbar::serve {
namespace {

struct Pair {
    int fds[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds); }
    ~Pair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

TEST(Messages, EachArrivesAsSentWithWhatTravelsBesideIt)
{
    Pair pair;
    CallBody call{};
    call.node = 3;
    call.port = 40312;
    call.sent = 77;
    call.from_balancer = 1;
    std::strcpy(call.address, "198.18.0.7");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_TRUE(send_message(pair.fds[0], MessageType::call, call, pipe_fds[0]));
    ASSERT_TRUE(send_message(pair.fds[0], MessageType::ready, nullptr, 0));
    ASSERT_TRUE(send_message(pair.fds[0], MessageType::ended, ProcessBody{0, 1234, 9}));
    // Another version's message: dropped, and what follows still read.
    MessageHeader stale{PROTOCOL_VERSION + 1, MessageType::ended, 0};
    ASSERT_EQ(::send(pair.fds[0], &stale, sizeof stale, 0), static_cast<ssize_t>(sizeof stale));
    ASSERT_TRUE(send_message(pair.fds[0], MessageType::started, ProcessBody{3, 99, 0}));
    ::close(pair.fds[0]);
    pair.fds[0] = -1;

    Received got = receive_message(pair.fds[1]);
    ASSERT_EQ(got.result, Received::Result::message);
    EXPECT_EQ(got.type, MessageType::call);
    CallBody call_got{};
    ASSERT_TRUE(body_of(got, call_got));
    EXPECT_EQ(call_got.node, 3);
    EXPECT_EQ(call_got.port, 40312);
    EXPECT_EQ(call_got.sent, 77u);
    EXPECT_EQ(call_got.from_balancer, 1);
    EXPECT_STREQ(call_got.address, "198.18.0.7");
    ASSERT_GE(got.passed, 0);
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(got.passed, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(got.passed);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    got = receive_message(pair.fds[1]);
    ASSERT_EQ(got.result, Received::Result::message);
    EXPECT_EQ(got.type, MessageType::ready);
    EXPECT_EQ(got.length, 0u);
    EXPECT_EQ(got.passed, -1);

    got = receive_message(pair.fds[1]);
    ProcessBody process{};
    ASSERT_EQ(got.result, Received::Result::message);
    EXPECT_EQ(got.type, MessageType::ended);
    ASSERT_TRUE(body_of(got, process));
    EXPECT_EQ(process.pid, 1234);
    EXPECT_EQ(process.status, 9);
    EXPECT_FALSE(body_of(got, call_got));  // not a call's body

    EXPECT_EQ(receive_message(pair.fds[1]).result, Received::Result::none);  // the stale one
    got = receive_message(pair.fds[1]);
    ASSERT_EQ(got.result, Received::Result::message);
    EXPECT_EQ(got.type, MessageType::started);
    EXPECT_EQ(receive_message(pair.fds[1]).result, Received::Result::closed);
}

TEST(Messages, AVerdictInAStream)
{
    struct Case {
        std::string bytes;
        bool parses;
        std::string body;
    };
    const std::string why = "menu.cfg:3: no such key";
    const std::string whole = message_bytes(MessageType::verdict, why);
    const Case cases[] = {
        {whole, true, why},
        {message_bytes(MessageType::verdict, ""), true, ""},
        {whole.substr(0, whole.size() - 1), false, ""},  // cut short: the child died writing
        {whole + "x", false, ""},
        {message_bytes(MessageType::report, why), false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(parse_message(c.bytes, MessageType::verdict, body), c.parses) << c.bytes.size();
        EXPECT_EQ(body, c.body);
    }
}

}  // namespace
}  // namespace lightbar::serve
