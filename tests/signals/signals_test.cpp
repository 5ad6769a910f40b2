// The wake pipe of caught signals in a process forked from one that had
// them caught already, as a caller's process is forked from the session
// prepared before it: its own pipe, and no signal caught in between lost.
// Signals watched as one descriptor, and what a fork's reset leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "signals/signals.h"

namespace lightbar::signals {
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
            if (!signals::reset_after_fork(signals::Forked::same_run, error))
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

bool blocked(int signo)
{
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signo) == 1;
}

// What a process that watched SIGUSR1 and SIGUSR2 found, step by step:
// each check's number as its exit status when it fails, 0 when all hold.
int watch_steps(bool fork_between)
{
    std::string error;
    signals::Watch watch;
    if (!watch.open({SIGUSR1, SIGUSR2}, error) || !blocked(SIGUSR1) || !blocked(SIGUSR2) || blocked(SIGHUP))
        return 1;
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    if (!readable(watch.fd()))
        return 2;
    int first = watch.take(), second = watch.take();
    if (!((first == SIGUSR1 && second == SIGUSR2) || (first == SIGUSR2 && second == SIGUSR1)) || watch.take() != 0)
        return 3;
    if (fork_between) {
        // A child carrying on the run has neither the watch nor its signals
        // blocked; a child of that one, starting afresh, leaves alone what
        // took the watch's number since, and has SIGPIPE at its default.
        signals::ignore_broken_pipe();
        int fd = watch.fd();
        pid_t child = ::fork();
        if (child == 0) {
            if (!signals::reset_after_fork(signals::Forked::same_run, error))
                ::_exit(4);
            if (watch.fd() != -1 || ::fcntl(fd, F_GETFD) != -1 || blocked(SIGUSR1))
                ::_exit(5);
            int reused[2];
            if (::pipe(reused) != 0 || reused[0] != fd)
                ::_exit(6);
            pid_t grandchild = ::fork();
            if (grandchild == 0) {
                struct sigaction pipe_action {};
                bool reset = signals::reset_after_fork(signals::Forked::afresh, error);
                ::sigaction(SIGPIPE, nullptr, &pipe_action);
                ::_exit(!reset ? 7 : ::fcntl(fd, F_GETFD) == -1 ? 8 : pipe_action.sa_handler != SIG_DFL ? 9 : 0);
            }
            int status = 0;
            ::waitpid(grandchild, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 10);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The parent's own watch is still its own.
        if (watch.fd() != fd || !blocked(SIGUSR1))
            return 11;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 12;
    }
    watch.close();
    if (blocked(SIGUSR1) || blocked(SIGUSR2))
        return 6;
    return 0;
}

TEST(SignalWatch, TakesItsSignalsFromOneDescriptorAndPutsTheMaskBack)
{
    for (bool fork_between : {false, true}) {
        SCOPED_TRACE(fork_between ? "reset after forks" : "closed");
        // In a child of the test, so that its mask stays the test's own.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(watch_steps(fork_between));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace lightbar::signals
