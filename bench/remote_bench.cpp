// Many telnet callers at once through systemd-socket-activate on a loopback
// port: each connects, waits for its whole first paint, idles, then sends
// Down and Enter.  Prints the time from connecting to the end of the first
// paint (median, 99th percentile, worst), whether every caller was served
// with every byte right and every session ended choosing, the private
// memory of each session, and the CPU time and wake-ups of all sessions
// while they idle.  Not a test: the figures are for the README.
//
//   remote_bench EXPECTED_PAINT EXPECTED_REST CALLERS IDLE_SECONDS LISTENER...
//
// EXPECTED_PAINT holds the bytes of the first paint, EXPECTED_REST those
// of Down and Enter (both from a scripted run of the configuration).
// LISTENER is the command that listens (systemd-socket-activate and the
// session's command); "PORT" in its arguments becomes the loopback port.
#include "bench_callers.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

// The telnet opening, then the caller's screen cleared and the cursor hidden.
const std::string OPENING = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: remote_bench PAINT REST CALLERS IDLE_SECONDS LISTENER...\n");
        return 2;
    }
    std::string paint = OPENING + read_file(argv[1]);
    std::string rest = read_file(argv[2]);
    int callers = std::atoi(argv[3]);
    int idle_seconds = std::atoi(argv[4]);
    raise_file_limit();

    // The listener, its log on a pipe.
    int port = free_port();
    Logged log;
    if (!start_listener(log, std::vector<std::string>(argv + 5, argv + argc), port))
        return 1;
    pid_t listener = log.pid;
    const std::string& log_text = log.text;

    // All callers at once.
    Callers group(paint, callers);
    std::vector<Caller>& all = group.all;
    auto drain_log = [&] { log.drain(); };
    group.call(loopback(port), [&] { return group.all_painted(); }, 60, drain_log);
    Painted first = painted(group);
    std::vector<double>& paint_times = first.times;
    int painted_right = first.right;

    // Idle: memory, CPU and wake-ups of the sessions.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the pacing window after the paint
    std::vector<pid_t> sessions = children_of(listener);
    std::vector<double> memory;
    std::map<pid_t, long> ticks, switches;
    for (pid_t pid : sessions) {
        memory.push_back(private_mib(pid));
        ticks[pid] = cpu_ticks(pid).own;
        switches[pid] = wakeups(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    long idle_ticks = 0, idle_switches = 0;
    for (pid_t pid : sessions) {
        idle_ticks += cpu_ticks(pid).own - ticks[pid];
        idle_switches += wakeups(pid) - switches[pid];
    }

    // Down and Enter from everyone.
    group.send_all(std::string("\x1b[B\r\0", 5));
    group.pump([&] { return group.all_closed(); }, 60, drain_log);
    int right = 0;
    for (const Caller& c : all)
        right += c.closed && c.received == paint + rest;
    log.wait_for([&] { return count(log_text, "died with code") >= all.size(); }, 5);
    size_t chose = count(log_text, "died with code 0\n");
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);

    double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("callers                         %d\n", callers);
    std::printf("first paint received whole      %d of %d\n", painted_right, callers);
    if (!paint_times.empty())
        std::printf("connect to end of first paint   median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    percentile(paint_times, 0.5), percentile(paint_times, 0.99), percentile(paint_times, 1.0));
    std::printf("sessions seen idle              %zu\n", sessions.size());
    if (!memory.empty())
        std::printf("private memory per session      median %.2f MiB, largest %.2f MiB\n", percentile(memory, 0.5),
                    percentile(memory, 1.0));
    std::printf("CPU of all sessions, %d s idle  %.3f s (%.2f%% of one core)\n", idle_seconds, idle_ticks / tick,
                100.0 * idle_ticks / tick / idle_seconds);
    std::printf("wake-ups per idle session       %.3f per second\n",
                sessions.empty() ? 0.0 : static_cast<double>(idle_switches) / sessions.size() / idle_seconds);
    std::printf("Down, Enter: every byte right   %d of %d\n", right, callers);
    std::printf("sessions ended choosing (0)     %zu of %d\n", chose, callers);
    return painted_right == callers && right == callers && chose == static_cast<size_t>(callers) ? 0 : 1;
}
