// What a test started ends with the test, however the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lightbar::testing {

// Kills the process groups it is given (SIGKILL) once it goes, or once
// this process has ended, however it ended: a test killed at its timeout
// runs no destructor, and what it started (a listener that has become
// another user, its callers' processes) must not outlive it.  The watch is
// a small process of its own, reading the groups from a pipe that only
// this process writes; the pipe's end is the signal.
class GroupReaper {
public:
    GroupReaper()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        watcher_ = ::fork();
        if (watcher_ == 0)
            watch(fds[0]);
        ::close(fds[0]);
        if (watcher_ < 0)
            ::close(fds[1]);
        else
            groups_ = fds[1];
    }
    ~GroupReaper()
    {
        if (groups_ >= 0)
            ::close(groups_);
        if (watcher_ > 0)
            while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    GroupReaper(const GroupReaper&) = delete;
    GroupReaper& operator=(const GroupReaper&) = delete;

    // `group` (a process that leads its group, or is about to) ends too.
    void add(pid_t group)
    {
        if (groups_ >= 0 && group > 0)
            (void)!::write(groups_, &group, sizeof group);
    }

private:
    [[noreturn]] static void watch(int from)
    {
        // Interrupted from the terminal, the test goes, and this stays to
        // end what it started.
        for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
            ::signal(signo, SIG_IGN);
        // No other descriptor of the test is held here: the pipes of the
        // test's other watches must end when the test does.
        if (from > 0)
            ::close_range(0, static_cast<unsigned>(from) - 1, 0);
        ::close_range(static_cast<unsigned>(from) + 1, ~0u, 0);
        std::vector<pid_t> groups;
        for (;;) {
            pid_t group;
            ssize_t n = ::read(from, &group, sizeof group);
            if (n == static_cast<ssize_t>(sizeof group))
                groups.push_back(group);
            else if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        for (pid_t group : groups) {
            ::kill(-group, SIGKILL);
            ::kill(group, SIGKILL);  // in case it had not made its group yet
        }
        ::_exit(0);
    }

    pid_t watcher_ = -1;
    int groups_ = -1;
};

}  // namespace lightbar::testing
