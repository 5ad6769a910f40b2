// peak_rss PROGRAM [ARGUMENT...]: runs PROGRAM with this process's standard
// streams and writes how it ended and its peak resident size to file
// descriptor 3 ("exit STATUS peak_kib N" or "signal N peak_kib N"); its own
// status is PROGRAM's exit status, or 128 + the signal.
//
// The peak that the kernel reports for a child also counts the memory the
// child shared with its parent between fork and exec; this small program
// (built without the sanitizers) sits in between, so that a large test
// process does not show up in the figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    fcntl(3, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 126;
    char report[96];
    int length = WIFEXITED(status)
                     ? std::snprintf(report, sizeof report, "exit %d peak_kib %ld\n", WEXITSTATUS(status), usage.ru_maxrss)
                     : std::snprintf(report, sizeof report, "signal %d peak_kib %ld\n", WTERMSIG(status), usage.ru_maxrss);
    (void)!write(3, report, static_cast<size_t>(length));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
