// Helpers of the fault tests: running a program as a child with its
// standard streams captured and its peak memory measured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::faults {

using testing::ScratchDir;

using testing::ChildResult;

struct ChildOptions {
    std::string input;          // written to standard input, then closed
    std::string input_path;     // instead: standard input opened from this path ("-": closed)
    bool close_stdout = false;  // standard output is a pipe whose reader is gone
    std::string output_path;    // instead: standard output opened (appending) on this path ("-": closed)
    std::vector<std::string> environment;  // added to the child's
    int user = -1;              // when >= 0 (and this process is the superuser): run as this user and its group
    double time_limit = 60;     // killed with SIGKILL after this
};

// Runs `argv` (argv[0] a path) with the tests' one child helper and waits
// for it.  It runs under peak_rss, which measures its peak memory apart from
// this process's: the peak the kernel reports to the parent of a forked
// child counts the parent's memory too.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// True when running as the superuser, who can read files of mode 000.
bool is_superuser();

// For a test of a file of mode 000 in `dir`: a superuser's child must run as
// an unprivileged user, who may pass through `dir` but not read the file.
// Sets `options.user` to the user "nobody" and opens `dir` for passing
// through; false when there is no such user.  Does nothing for anyone else.
bool refuse_mode_000_files(const ScratchDir& dir, ChildOptions& options);

// Configuration files that cannot be read, with the reason a user is told.
struct UnreadableFile {
    const char* name;
    std::string path;
    const char* reason;
};
std::vector<UnreadableFile> unreadable_files(const ScratchDir& dir);

}  // namespace lightbar::faults
