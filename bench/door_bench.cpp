// Doors through `lightbar serve`: CALLERS callers at once choose "o", whose
// door writes one line and ends; the round trip is from the choice to the
// end of the menu painted again (the door's namespaces, its terminal, the
// relay and the new run).  Then one caller's door writes BULK_MIB MiB and
// the CPU the caller's process spent relaying it is taken.  Prints figures;
// not a test.
//
//   door_bench PORT CALLERS WIRE_FILE LISTENER_PID [BULK_MIB]
//
// WIRE_FILE holds what a caller is sent first (the opening and first paint).
// CALLERS 0 leaves out the round trips, BULK_MIB 0 (the default) the bulk.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_callers.h"

namespace {

// The client's answer to the door's questions: 80 x 25, ANSI.
const std::string TERMINAL = std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 12) +
                             std::string("\xff\xfb\x18\xff\xfa\x18\x00" "ANSI\xff\xf0", 13);

// What the first door of a call asks: DO NAWS, DO TERMINAL-TYPE.
const std::string ASK = "\xff\xfd\x1f\xff\xfd\x18";

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The descendants of `pid` named lightbar (the prepared process and the
// callers' processes), on the scheduler's clock together.
long long lightbar_cpu_ns(pid_t pid)
{
    long long sum = 0;
    for (pid_t child : bench::children_of(pid)) {
        std::string comm = bench::read_file("/proc/" + std::to_string(child) + "/comm");
        if (comm.rfind("lightbar", 0) == 0)
            sum += bench::cpu_ns(child);
        sum += lightbar_cpu_ns(child);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: door_bench PORT CALLERS WIRE_FILE LISTENER_PID [BULK_MIB]\n");
        return 2;
    }
    int port = std::atoi(argv[1]);
    int count = std::atoi(argv[2]);
    std::string wire = bench::read_file(argv[3]);
    pid_t listener = std::atoi(argv[4]);
    long bulk_mib = argc > 5 ? std::atol(argv[5]) : 0;
    bench::raise_file_limit();
    int right = 0;
    if (count > 0) {

    bench::Callers group(wire, count);
    group.connect_all(bench::loopback(port));
    group.pump([&] { return group.all_painted(); }, 60);
    for (bench::Caller& c : group.all)
        c.received.clear();
    std::vector<double> trips;
    std::vector<bool> back(group.all.size(), false), told(group.all.size(), false);
    bench::Clock::time_point chosen = bench::Clock::now();
    group.send_all("o");
    group.pump([&] { return static_cast<int>(trips.size()) == count; }, 60, [&] {
        bench::Clock::time_point now = bench::Clock::now();
        for (size_t i = 0; i < group.all.size(); ++i) {
            const std::string& got = group.all[i].received;
            if (!told[i] && got.find(ASK) != std::string::npos) {
                told[i] = true;  // the client answers as it is asked
                ::send(group.all[i].fd, TERMINAL.data(), TERMINAL.size(), MSG_NOSIGNAL);
            }
            if (back[i] || !ends_with(got, wire))
                continue;
            back[i] = true;
            trips.push_back(std::chrono::duration<double, std::milli>(now - chosen).count());
            // The door's line once, and the menu whole after it.
            if (bench::count(got, "door\r\n") == 1 && got.find("door\r\n") + 6 + wire.size() == got.size())
                ++right;
        }
    });
    std::printf("%d callers at once: choice to menu again through a door: median %.1f ms, p99 %.1f ms "
                "(%zu back, %d with every byte right)\n",
                count, trips.empty() ? -1.0 : bench::percentile(trips, 0.5), trips.empty() ? -1.0 : bench::percentile(trips, 0.99), trips.size(), right);
    for (bench::Caller& c : group.all)
        ::close(c.fd);
    }
    if (bulk_mib <= 0)
        return right == count ? 0 : 1;

    // One caller, whose door writes BULK_MIB MiB.
    bench::Callers one(wire, 1);
    one.connect_all(bench::loopback(port));
    one.pump([&] { return one.all_painted(); }, 60);
    one.all[0].received.clear();
    long long before = lightbar_cpu_ns(listener);
    bench::Clock::time_point start = bench::Clock::now();
    one.send_all("o");
    size_t least = static_cast<size_t>(bulk_mib) << 20;
    bool answered = false;
    one.pump([&] { return one.all[0].received.size() >= least && ends_with(one.all[0].received, wire); }, 120, [&] {
        if (!answered && one.all[0].received.find(ASK) != std::string::npos) {
            answered = true;
            ::send(one.all[0].fd, TERMINAL.data(), TERMINAL.size(), MSG_NOSIGNAL);
        }
    });
    double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
    long long spent = lightbar_cpu_ns(listener) - before;
    std::printf("a door's %ld MiB through the relay: %.2f s, relay CPU %.2f ms per MiB (%zu bytes received)\n",
                bulk_mib, seconds, spent / 1e6 / static_cast<double>(bulk_mib), one.all[0].received.size());
    ::close(one.all[0].fd);
    return 0;
}
