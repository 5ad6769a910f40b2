// What the control socket's side of `lightbar serve` holds apart from a
// listener: the idle times as `lightbar nodes` shows them, and news of a
// call that never holds the call up when the listener is behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serve/control.h"

namespace lightbar::serve {
namespace {

TEST(Control, IdleTimesAreMinutesAndSecondsAndHoursPastTheFirst)
{
    struct Case {
        double seconds;
        const char* shown;
    };
    const Case cases[] = {
        {0, "0:00"}, {-3, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3723, "1:02:03"},
        {90061, "25:01:01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duration_text(c.seconds), c.shown) << c.seconds;
}

TEST(Control, NewsOfACallOnAFullSocketIsDroppedWithoutWaiting)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    // A blocking socket, as the callers' processes share it for their reports.
    ActivityBody body{1234, 0, 0};
    size_t sent = 0;
    while (send_message_now(fds[1], MessageType::activity, &body, sizeof body))
        ++sent;
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
    Received received = receive_message(fds[0]);
    ASSERT_EQ(received.result, Received::Result::message);
    ActivityBody got{};
    ASSERT_TRUE(body_of(received, got));
    EXPECT_EQ(got.pid, 1234);
    EXPECT_EQ(received.type, MessageType::activity);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace lightbar::serve
