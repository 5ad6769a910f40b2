// The session's one wait with more descriptors than the input: what it
// reports of each, and a signal's end of the session before any of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "session/event_loop.h"

namespace lightbar::session {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    // Non-blocking, as the wake pipe of caught signals is.
    Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void put() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
};

TEST(EventLoop, ReportsEachOfMoreDescriptorsBesideTheInput)
{
    struct Case {
        const char* name;
        bool input_written, first_written, second_written, woken;
        bool input, ending;
        short first, second;  // revents expected
    } cases[] = {
        {"nothing ready: the deadline passes", false, false, false, false, false, false, 0, 0},
        {"the second alone", false, false, true, false, false, false, 0, POLLIN},
        {"the input and the first", true, true, false, false, true, false, POLLIN, 0},
        {"a signal ends the session before the rest", true, true, true, true, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe input, first, second, wake;
        if (c.input_written)
            input.put();
        if (c.first_written)
            first.put();
        if (c.second_written)
            second.put();
        if (c.woken)
            wake.put();
        EventLoop loop;
        loop.watch_input(input.fds[0]);
        loop.wake_on(wake.fds[0], [] { return Verdict::end_run; });
        // A negative descriptor is skipped.
        struct pollfd more[3] = {{first.fds[0], POLLIN, 0}, {-1, POLLIN, 0}, {second.fds[0], POLLIN, 0}};
        EventLoop::Ready ready = loop.wait(Clock::now() + std::chrono::milliseconds(20), more, 3);
        EXPECT_EQ(ready.input, c.input);
        EXPECT_EQ(ready.ending, c.ending);
        EXPECT_FALSE(ready.failed);
        EXPECT_EQ(more[0].revents, c.first);
        EXPECT_EQ(more[1].revents, 0);
        EXPECT_EQ(more[2].revents, c.second);
    }
}

}  // namespace
}  // namespace lightbar::session
