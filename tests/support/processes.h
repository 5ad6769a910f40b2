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

// The parent of `pid`; 0 when it is gone.
inline pid_t parent_of(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1)
        return 0;
    return parent;
}

// The processes whose parent is `parent`, in the order of their ids.
inline std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = proc ? ::readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && parent_of(pid) == parent)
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

// `found()` once `wanted` holds for what it finds, or when `bound` has
// passed: processes are born, change parent and end with no descriptor to
// wait on.
template <typename Find, typename Wanted>
auto found_once(Find found, Wanted wanted, std::chrono::milliseconds bound = std::chrono::milliseconds(10000))
{
    auto until = std::chrono::steady_clock::now() + bound;
    auto now = found();
    while (!wanted(now) && std::chrono::steady_clock::now() < until) {
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 5);
        now = found();
    }
    return now;
}

// The children of `parent` once `wanted` holds for them, or when `bound`
// has passed.
template <typename Wanted>
std::vector<pid_t> children_once(pid_t parent, Wanted wanted,
                                 std::chrono::milliseconds bound = std::chrono::milliseconds(10000))
{
    return found_once([parent] { return children_of(parent); }, wanted, bound);
}

// The processes marked `mark` once `wanted` holds for them, or when `bound`
// has passed.
template <typename Wanted>
std::vector<pid_t> processes_marked_once(const std::string& mark, Wanted wanted,
                                         std::chrono::milliseconds bound = std::chrono::milliseconds(10000),
                                         const std::string& program = "sleep")
{
    return found_once([&mark, &program] { return processes_marked(mark, program); }, wanted, bound);
}

// What is left of the processes marked `mark` once none is (a door's last
// processes go with its namespace a moment after the call's line).
inline std::vector<pid_t> processes_marked_gone(const std::string& mark, const std::string& program = "sleep")
{
    return processes_marked_once(
        mark, [](const std::vector<pid_t>& left) { return left.empty(); }, std::chrono::milliseconds(5000), program);
}

}  // namespace lightbar::testing
