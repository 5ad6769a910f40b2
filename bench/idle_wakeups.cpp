// Idle figures of `lightbar run`: how often a run that waits for a key
// wakes up, and its CPU share, in the first second of idleness and after
// it, on a terminal and on an open pipe.  A wake-up is a return of the
// process to the CPU, counted by the scheduler (context switches).  Not a
// test: it prints figures.
//
//   idle_wakeups LIGHTBAR CONFIG MARK [SECONDS]
//
// MARK is a text of the menu's first paint: once it shows, the run idles.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

using lightbar::testing::ChildProcess;
using lightbar::testing::Milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

struct Account {
    long long wakeups = 0;  // voluntary and involuntary context switches
    long long cpu_ns = 0;
    Clock::time_point at;
};

Account account(pid_t pid)
{
    Account now;
    now.at = Clock::now();
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            now.wakeups += std::atoll(line.substr(line.find(':') + 1).c_str());
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    schedstat >> now.cpu_ns;
    return now;
}

void print(const char* input, const char* when, const Account& from, const Account& to)
{
    double seconds = std::chrono::duration<double>(to.at - from.at).count();
    std::printf("idle %-9s %-26s %8.1f wake-ups/s   CPU %.3f%% of one core\n", input, when,
                static_cast<double>(to.wakeups - from.wakeups) / seconds,
                100.0 * static_cast<double>(to.cpu_ns - from.cpu_ns) / (seconds * 1e9));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: idle_wakeups LIGHTBAR CONFIG MARK [SECONDS]\n");
        return 2;
    }
    std::string binary = argv[1], config = argv[2], mark = argv[3];
    double seconds = argc > 4 ? std::atof(argv[4]) : 5.0;
    for (auto input : {ChildProcess::Input::terminal, ChildProcess::Input::pipe}) {
        const char* name = input == ChildProcess::Input::terminal ? "terminal" : "open pipe";
        ChildProcess child({binary, "run", config}, input);
        // The first paint is the start of idleness (on a pipe it shows in no
        // output; its start is close enough for a one-second window).
        if (input == ChildProcess::Input::terminal &&
            !child.collect_until([&] { return child.screen().find(mark) != std::string::npos; },
                                 Milliseconds(5000))) {
            std::fprintf(stderr, "idle_wakeups: the menu was not drawn\n");
            return 1;
        }
        Account start = account(child.pid());
        child.collect_for(Milliseconds(1000));
        Account one_second = account(child.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        Account end = account(child.pid());
        print(name, "(first second)", start, one_second);
        char later[64];
        std::snprintf(later, sizeof later, "(the %.0f s after it)", seconds);
        print(name, later, one_second, end);
    }
    return 0;
}
