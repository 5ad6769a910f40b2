// Processes as the tests find them.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace lightbar::testing {

// The processes whose parent is `parent`, in the order of their ids.
inline std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = proc ? ::readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        char state;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent)
            children.push_back(pid);
    }
    if (proc)
        ::closedir(proc);
    std::sort(children.begin(), children.end());
    return children;
}

// The processes of `program` whose command line holds `mark`, in the order
// of their ids.
inline std::vector<pid_t> processes_marked(const std::string& mark, const std::string& program = "sleep")
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = proc ? ::readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.rfind(program + " ", 0) == 0 && line.find(mark) != std::string::npos)
            found.push_back(pid);
    }
    if (proc)
        ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

// The children of `parent` once `wanted` holds for them, or when `bound`
// has passed.
template <typename Wanted>
std::vector<pid_t> children_once(pid_t parent, Wanted wanted,
                                 std::chrono::milliseconds bound = std::chrono::milliseconds(10000))
{
    auto until = std::chrono::steady_clock::now() + bound;
    std::vector<pid_t> children;
    while (!wanted(children = children_of(parent)) && std::chrono::steady_clock::now() < until) {
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 5);  // a process's birth, or its new parent, has no descriptor to wait on
    }
    return children;
}

}  // namespace lightbar::testing
