// The wake pipe of caught signals in a process forked from one that had
// them caught already, as a caller's process is forked from the session
// prepared before it: its own pipe, and no signal caught in between lost.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "signals/signals.h"

namespace lightbar::session {
namespace {

void no_device() {}

bool readable(int fd)
{
    struct pollfd watched = {fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

void drain(int fd)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

// What the forked process found, as its exit status.
enum Found { WOKEN = 0, NOT_WOKEN = 1, NOT_CAUGHT = 2, NO_PIPE = 3, NOT_ITS_OWN = 4 };

TEST(SignalsAfterFork, ASignalCaughtBeforeTheProcessHasItsOwnPipeStillWakesIt)
{
    // In a child of the test, so that the handlers stay out of the test's way.
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        std::string error;
        if (!signals::add_restore(no_device, error))
            ::_exit(10);
        int wake = signals::wake_fd();
        pid_t child = ::fork();
        if (child == 0) {
            // Caught between the fork and the pipe of its own; the parent,
            // which shares the pipe until then, takes the byte.
            ::raise(SIGTERM);
            drain(wake);
            if (!signals::own_wake_after_fork(error))
                ::_exit(NO_PIPE);
            if (signals::caught() != SIGTERM)
                ::_exit(NOT_CAUGHT);
            if (!readable(signals::wake_fd()))
                ::_exit(NOT_WOKEN);
            // From here on its signals wake its own pipe alone.
            ::raise(SIGWINCH);
            ::_exit(WOKEN);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status))
            ::_exit(20);
        if (WEXITSTATUS(status) == WOKEN && readable(wake))
            ::_exit(NOT_ITS_OWN);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), WOKEN);
}

}  // namespace
}  // namespace lightbar::session
