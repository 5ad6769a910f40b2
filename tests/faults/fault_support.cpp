/*
 * Runs a program for the fault tests and gathers how it ended, and sets up files that cannot be
 * read. The command is wrapped in the PEAK_RSS runner; its output comes through the shared child
 * helper, while its ending and peak memory come back as one line of text on a separate pipe. The
 * permission helper has to run before run_child, since it fills in the user the child runs as.
 */
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace lightbar::faults {

bool is_superuser() { return geteuid() == 0; }

bool refuse_mode_000_files(const ScratchDir& dir, ChildOptions& options)
{
    // The kernel already refuses mode 000 to an ordinary user, so the options stay as they are.
    if (!is_superuser())
        return true;
    const passwd* nobody = getpwnam("nobody");
    // Mode 0711 lets other users reach a file whose name they know, but not list the directory.
    if (!nobody || chmod(dir.path().c_str(), 0711) != 0)
        return false;
    options.user = static_cast<int>(nobody->pw_uid);
    return true;
}

namespace {

// Standard input or output as the options name it: "" the pipe, "-" closed,
// otherwise the file at `path`.
testing::Stream stream_named(const std::string& path, std::string& file)
{
    if (path.empty())
        return testing::Stream::pipe;
    if (path == "-")
        return testing::Stream::closed;
    file = path;
    return testing::Stream::file;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options)
{
    ChildResult result;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    testing::ChildSetup setup;
    setup.input = stream_named(options.input_path, setup.input_file);
    // A closed reader takes precedence over any output path.
    setup.output = options.close_stdout ? testing::Stream::unread : stream_named(options.output_path, setup.output_file);
    setup.environment = options.environment;
    setup.user = options.user;
    setup.handed = {{report[1], 3}};  // where peak_rss writes how the program ended
    std::vector<std::string> measured{PEAK_RSS};
    measured.insert(measured.end(), argv.begin(), argv.end());

    auto start = std::chrono::steady_clock::now();
    testing::ChildEnd end;
    {
        testing::ChildProcess child(measured, setup);
        // The parent's copy of the write end must go, or the read below would block forever when
        // no report was written.
        close(report[1]);
        if (setup.input == testing::Stream::pipe)
            child.feed(options.input);
        // The limit is in seconds: 60 becomes 60000 ms.
        end = child.wait(testing::Milliseconds(static_cast<long>(options.time_limit * 1000)));
        if (end.timed_out)
            ADD_FAILURE() << argv[0] << " took more than " << options.time_limit << " s: killed";
        result.out = child.out();
        result.err = child.err();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[128] = {};
    ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    char how[16] = {};
    int value = 0;
    // A line "exit 2 peak_kib 5120" gives status 2 and a peak of 5120. The width 15 leaves room
    // for the terminating NUL in the 16 bytes. Without a full report, exited stays false, though
    // the captured output is kept.
    if (n <= 0 || std::sscanf(text, "%15s %d peak_kib %ld", how, &value, &result.peak_kib) != 3) {
        ADD_FAILURE() << argv[0] << ": no report from its runner (exit code " << end.exit_code << ", signal "
                      << end.signal << ")";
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
