// The containment of the emulator library's aborts, on the one owner of the
// process's signals: an abort inside a contained stretch returns from that
// stretch, and every other SIGABRT is a fault as it would be without it.
// Each case runs in a child, which an abort not contained ends.
#include "emulator/abort_containment.h"
#include "signals/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

using namespace lightbar;
using emulation::run_contained;

uc_err aborts(void*) { std::abort(); }
uc_err returns_arg(void*) { return UC_ERR_ARG; }

// A nested stretch that aborts, inside one that goes on and returns.
uc_err nests_an_abort(void* inner_returned)
{
    uc_err ignored = UC_ERR_OK;
    *static_cast<bool*>(inner_returned) = run_contained(aborts, nullptr, ignored);
    return UC_ERR_HANDLE;
}

int hook_pipe = -1;  // the restore hook writes one byte here
void restore_hook() { (void)!::write(hook_pipe, "R", 1); }

int ready_pipe = -1;  // the stretch says it is running, then waits
uc_err waits(void*)
{
    (void)!::write(ready_pipe, "W", 1);
    ::poll(nullptr, 0, 5000);
    return UC_ERR_OK;
}

// The C library adds flags of its own to an action it installs: the
// handler tells the actions apart.
bool same_action(const struct sigaction& a, const struct sigaction& b)
{
    return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

struct End {
    bool exited = false;
    int code = -1;
    int signo = 0;
    std::string hook_bytes;
};

// Runs `body` in a child; `parent` (if any) acts on it after its first byte
// on the ready pipe.
End in_child(int (*body)(), void (*parent)(pid_t) = nullptr)
{
    int hook[2], ready[2];
    EXPECT_EQ(::pipe(hook), 0);
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(hook[0]);
        ::close(ready[0]);
        hook_pipe = hook[1];
        ready_pipe = ready[1];
        ::_exit(body());
    }
    ::close(hook[1]);
    ::close(ready[1]);
    if (parent) {
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        parent(pid);
    }
    ::close(ready[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    End end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signo = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    char bytes[16];
    ssize_t got = ::read(hook[0], bytes, sizeof bytes);
    if (got > 0)
        end.hook_bytes.assign(bytes, static_cast<size_t>(got));
    ::close(hook[0]);
    return end;
}

TEST(AbortContainment, AbortsWithinAndOutsideStretches)
{
    struct Case {
        const char* name;
        int (*body)();
        void (*parent)(pid_t);
        End expected;
    } cases[] = {
        {"an abort in a stretch returns false; the next stretch runs",
         [] {
             signals::AbortContainment contained;
             uc_err result = UC_ERR_OK;
             if (run_contained(aborts, nullptr, result))
                 return 1;
             if (!run_contained(returns_arg, nullptr, result) || result != UC_ERR_ARG)
                 return 2;
             return emulation::within_contained_stretch() ? 3 : 0;
         },
         nullptr, {true, 0, 0, ""}},
        {"an abort in a nested stretch returns to the nested one",
         [] {
             signals::AbortContainment contained;
             bool inner_returned = true;
             uc_err result = UC_ERR_OK;
             if (!run_contained(nests_an_abort, &inner_returned, result))
                 return 1;
             return inner_returned || result != UC_ERR_HANDLE ? 2 : 0;
         },
         nullptr, {true, 0, 0, ""}},
        {"an abort outside a stretch ends the process",
         []() -> int {
             signals::AbortContainment contained;
             uc_err result = UC_ERR_OK;
             run_contained(returns_arg, nullptr, result);
             std::abort();
         },
         nullptr, {false, -1, SIGABRT, ""}},
        {"an abort outside a stretch calls the restore hooks",
         [] {
             std::string error;
             if (!signals::add_restore(restore_hook, error))
                 return 1;
             signals::AbortContainment contained;
             std::abort();
         },
         nullptr, {false, -1, SIGABRT, "R"}},
        {"a hook's handlers gone, aborts are still contained",
         [] {
             signals::AbortContainment contained;
             std::string error;
             if (!signals::add_restore(restore_hook, error))
                 return 1;
             signals::remove_restore(restore_hook);
             uc_err result = UC_ERR_OK;
             return run_contained(aborts, nullptr, result) ? 2 : 0;
         },
         nullptr, {true, 0, 0, ""}},
        {"a SIGABRT sent by another process in a stretch ends the process",
         [] {
             signals::AbortContainment contained;
             uc_err result = UC_ERR_OK;
             return run_contained(waits, nullptr, result) ? 1 : 2;
         },
         [](pid_t child) { ::kill(child, SIGABRT); }, {false, -1, SIGABRT, ""}},
        {"the action before is back when the containment goes",
         [] {
             struct sigaction before {}, after {};
             ::sigaction(SIGABRT, nullptr, &before);
             {
                 signals::AbortContainment contained;
                 signals::AbortContainment nested;
             }
             ::sigaction(SIGABRT, nullptr, &after);
             return same_action(before, after) ? 0 : 1;
         },
         nullptr, {true, 0, 0, ""}},
    };
    for (const Case& c : cases) {
        End end = in_child(c.body, c.parent);
        EXPECT_EQ(end.exited, c.expected.exited) << c.name;
        EXPECT_EQ(end.code, c.expected.code) << c.name;
        EXPECT_EQ(end.signo, c.expected.signo) << c.name;
        EXPECT_EQ(end.hook_bytes, c.expected.hook_bytes) << c.name;
    }
}

}  // namespace
