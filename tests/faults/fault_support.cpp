#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

extern char** environ;

namespace lightbar::faults {

ScratchDir::ScratchDir()
{
    std::string pattern = ::testing::TempDir() + "lightbar-faults-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = name.data();
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(const std::string& name, const std::string& bytes) const
{
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
}

bool is_superuser() { return geteuid() == 0; }

bool refuse_mode_000_files(const ScratchDir& dir, ChildOptions& options)
{
    if (!is_superuser())
        return true;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || chmod(dir.path().c_str(), 0711) != 0)
        return false;
    options.user = static_cast<int>(nobody->pw_uid);
    return true;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options)
{
    ChildResult result;
    int in[2], out[2], err[2], report[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> args, envs;
    args.push_back(const_cast<char*>(PEAK_RSS));
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (options.input_path.empty()) {
            dup2(in[0], STDIN_FILENO);
        } else if (options.input_path == "-") {
            close(STDIN_FILENO);
        } else {
            int fd = open(options.input_path.c_str(), O_RDONLY);
            dup2(fd, STDIN_FILENO);
        }
        if (options.output_path.empty()) {
            dup2(out[1], STDOUT_FILENO);
        } else if (options.output_path == "-") {
            close(STDOUT_FILENO);
        } else {
            int fd = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            dup2(fd, STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        dup2(report[1], 3);
        setpgid(0, 0);  // a time-out ends the program and its runner together
        if (options.user >= 0) {
            const passwd* account = getpwuid(static_cast<uid_t>(options.user));
            if (!account || setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 ||
                setuid(account->pw_uid) != 0)
                _exit(126);
        }
        signal(SIGPIPE, SIG_DFL);
        execve(args[0], args.data(), envs.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    if (options.close_stdout) {
        close(out[0]);
        out[0] = -1;
    }
    signal(SIGPIPE, SIG_IGN);  // the child may stop reading its input

    // Feed the input and drain both outputs together, so that neither side
    // waits on a full pipe.
    size_t fed = 0;
    int to_child = in[1];
    if (options.input.empty()) {
        close(to_child);
        to_child = -1;
    } else {
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
    bool killed = false;
    while (out[0] >= 0 || err[0] >= 0 || to_child >= 0) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!killed && elapsed > options.time_limit) {
            kill(-pid, SIGKILL);
            killed = true;
            ADD_FAILURE() << argv[0] << " took more than " << options.time_limit << " s: killed";
        }
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (poll(fds, 3, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
            }
        }
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(to_child, options.input.data() + fed, options.input.size() - fed);
            if (n > 0)
                fed += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == options.input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[128] = {};
    ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    char how[16] = {};
    int value = 0;
    if (n <= 0 || std::sscanf(text, "%15s %d peak_kib %ld", how, &value, &result.peak_kib) != 3) {
        ADD_FAILURE() << argv[0] << ": no report from its runner (status " << status << ")";
        return result;
    }
    if (std::strcmp(how, "exit") == 0) {
        result.exited = true;
        result.status = value;
    } else {
        result.signal = value;
    }
    return result;
}

std::vector<UnreadableFile> unreadable_files(const ScratchDir& dir)
{
    return {
        {"missing", dir.path() + "/no-such.cfg", "No such file or directory"},
        {"a directory", dir.path(), "Is a directory"},
        // Opens, but every read fails (offset 0 of a process's memory is never mapped).
        {"reads fail", "/proc/self/mem", "Input/output error"},
    };
}

}  // namespace lightbar::faults
