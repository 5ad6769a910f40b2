// Figures for `lightbar run`: idle CPU share while waiting for a key, the
// time a lone ESC takes to come back, whether an arrow whose bytes arrive
// split still decodes, and the time from start to the end of the first
// paint of a full configuration (9 menus of 23 items); or, with
// --paint-only, that first paint on a terminal against dialog's.
//
//   bench_run LIGHTBAR WORKDIR [RUNS]
//   bench_run LIGHTBAR WORKDIR --paint-only RUNS DIALOG
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

using lightbar::testing::ChildProcess;
using lightbar::testing::Milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

std::string binary, workdir;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string write_file(const std::string& name, const std::string& text)
{
    std::string path = workdir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string full_config()
{
    std::string text = "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 9\n";
    for (int m = 1; m <= 9; ++m) {
        text += "menux" + std::to_string(m) + " = " + std::to_string(1 + (m - 1) * 9) + "\n";
        text += "menuy" + std::to_string(m) + " = 2\n";
        text += "menu" + std::to_string(m) + "items = 23\n";
        for (int j = 1; j <= 23; ++j) {
            std::string key = std::to_string(m) + "_" + static_cast<char>('A' + j - 1);
            text += "menu" + key + " = Item " + key + "\n";
            text += "key" + key + " = " + static_cast<char>('a' + (j - 1) % 26) + "\n";
        }
    }
    return text;
}

// CPU time of `pid` in nanoseconds, from the scheduler's own account.
long long cpu_ns(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu = -1;
    in >> on_cpu;
    return on_cpu;
}

// Starts an interactive run and waits for its first paint.
std::unique_ptr<ChildProcess> start_interactive(const std::string& config, const std::string& painted_mark)
{
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{binary, "run", config},
                                                ChildProcess::Input::terminal);
    child->collect_until([&] { return child->screen().find(painted_mark) != std::string::npos; },
                         Milliseconds(5000));
    return child;
}

void idle_cpu(const std::string& config, const std::string& mark, double seconds)
{
    for (ChildProcess::Input input : {ChildProcess::Input::terminal, ChildProcess::Input::pipe}) {
        std::unique_ptr<ChildProcess> child;
        if (input == ChildProcess::Input::terminal)
            child = start_interactive(config, mark);
        else
            child = std::make_unique<ChildProcess>(std::vector<std::string>{binary, "run", config},
                                                   ChildProcess::Input::pipe);
        std::this_thread::sleep_for(Milliseconds(500));  // past the quick polls after the start
        long long before = cpu_ns(child->pid());
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        long long after = cpu_ns(child->pid());
        double wall_ns = ms_since(start) * 1e6;
        std::printf("idle CPU share while waiting (%s, %.0f s): %.3f%% of one core\n",
                    input == ChildProcess::Input::terminal ? "terminal" : "open pipe", seconds,
                    100.0 * static_cast<double>(after - before) / wall_ns);
    }
}

void lone_esc(const std::string& config, const std::string& mark, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto child = start_interactive(config, mark);
        std::this_thread::sleep_for(Milliseconds(50));
        auto sent = Clock::now();
        child->send("\x1b");
        if (child->collect_until([&] { return !child->out().empty(); }, Milliseconds(5000)) &&
            child->out() == "\x1b")
            times.push_back(ms_since(sent));
        child->wait();
    }
    if (times.empty()) {
        std::printf("lone ESC hand-back: never came back\n");
        return;
    }
    std::printf("lone ESC hand-back time: median %.1f ms (min %.1f, max %.1f, %zu runs)\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                times.size());
}

void split_arrow(const std::string& config, const std::string& mark, int runs)
{
    int decoded = 0;
    for (int i = 0; i < runs; ++i) {
        auto child = start_interactive(config, mark);
        std::this_thread::sleep_for(Milliseconds(50));
        child->send("\x1b");
        std::this_thread::sleep_for(Milliseconds(5));
        child->send("[B");
        std::this_thread::sleep_for(Milliseconds(300));
        child->send("\r");
        child->wait();
        if (child->out() == "b")  // item 2's hotkey: the bar moved down
            ++decoded;
    }
    std::printf("split arrow (ESC, 5 ms, \"[B\", Enter) decoded as Down: %d/%d\n", decoded, runs);
}

void first_paint(int runs)
{
    std::string config = write_file("full.cfg", full_config());
    // The bytes of the first paint: a run that ends at once with Ctrl+S.
    std::string screen = workdir + "/full.screen";
    {
        ChildProcess child({binary, "run", config, "--screen", screen}, ChildProcess::Input::pipe);
        child.send("\x13");
        child.close_input();
        child.wait();
    }
    size_t paint_size = read_file(screen).size();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        ChildProcess child({binary, "run", config, "--screen", "/dev/stdout"}, ChildProcess::Input::pipe);
        if (child.collect_until([&] { return child.out().size() >= paint_size; }, Milliseconds(5000)))
            times.push_back(ms_since(start));
        child.close_input();  // ends the run as a hang-up
        child.wait();
    }
    std::printf("start to end of first paint, 9 menus x 23 items (%zu bytes): median %.2f ms "
                "(min %.2f, max %.2f, %zu runs)\n",
                paint_size, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size());
}

// ---- first paint against dialog ------------------------------------------------
// Each contender starts on a pseudo-terminal of 80 x 25 and is timed from
// before its start to the moment its first paint has reached the terminal
// whole: the bytes of that paint are counted once beforehand, in a run
// that waits until the output is still.  The floor is a trivial program
// that prints one line on the same terminal, so that (contender - floor) is
// the contender's own cost; the runs are interleaved, so that the machine's
// state drifts for all three alike.
struct Contender {
    const char* name;
    std::vector<std::string> argv;
    size_t paint_size;
    std::vector<double> times;  // ms
};

size_t painted(const ChildProcess& child) { return child.screen().size() + child.out().size(); }

// The bytes of a first paint: what arrives until nothing more comes for 300 ms.
size_t paint_size_of(const std::vector<std::string>& argv)
{
    ChildProcess child(argv, ChildProcess::Input::terminal);
    size_t seen = 0;
    child.collect_until([&] { return painted(child) > 0; }, Milliseconds(5000));
    while (painted(child) != seen) {
        seen = painted(child);
        child.collect_until([&] { return painted(child) != seen; }, Milliseconds(300));
    }
    child.close_terminal();
    child.wait(Milliseconds(2000));
    return seen;
}

// One timed run; false when the paint never came whole.
bool time_to_paint(Contender& contender)
{
    auto start = Clock::now();
    ChildProcess child(contender.argv, ChildProcess::Input::terminal);
    bool whole = child.collect_until([&] { return painted(child) >= contender.paint_size; }, Milliseconds(5000));
    double ms = ms_since(start);
    child.close_terminal();
    child.wait(Milliseconds(2000));
    if (whole)
        contender.times.push_back(ms);
    return whole;
}



std::vector<std::string> dialog_menu(const std::string& dialog)
{
    std::vector<std::string> argv{dialog, "--menu", "Choose an item", "0", "0", "0"};
    for (int i = 1; i <= 9 * 23; ++i) {
        argv.push_back(std::to_string(i));
        argv.push_back("Item " + std::to_string(i));
    }
    return argv;
}

void paint_against_dialog(const std::string& dialog, int runs)
{
    std::string config = write_file("full.cfg", full_config());
    Contender contenders[] = {
        {"floor (sh -c 'echo ... >/dev/tty')", {"/bin/sh", "-c", "echo 'one line' >/dev/tty"}, 0, {}},
        {"lightbar run, 9 x 23", {binary, "run", config}, 0, {}},
        {"dialog --menu, 207 items", dialog_menu(dialog), 0, {}},
    };
    for (Contender& c : contenders)
        c.paint_size = paint_size_of(c.argv);
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 3; ++k)  // the order turns each round
            time_to_paint(contenders[(i + k) % 3]);
    double medians[3];
    for (int k = 0; k < 3; ++k) {
        Contender& c = contenders[k];
        if (c.times.empty()) {
            std::printf("first paint on a terminal, %s: never painted whole\n", c.name);
            return;
        }
        medians[k] = median(c.times);
        std::printf("first paint on a terminal, %s (%zu bytes): median %.2f ms (min %.2f, max %.2f, %zu runs)\n",
                    c.name, c.paint_size, medians[k], *std::min_element(c.times.begin(), c.times.end()),
                    *std::max_element(c.times.begin(), c.times.end()), c.times.size());
    }
    double ours = medians[1] - medians[0], theirs = medians[2] - medians[0];
    std::printf("own cost of the first paint, (lightbar - floor) / (dialog - floor): %.2f ms / %.2f ms = %.2fx "
                "(goal: at most 0.2x)\n",
                ours, theirs, theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_run LIGHTBAR WORKDIR [RUNS]\n"
                             "       bench_run LIGHTBAR WORKDIR --paint-only RUNS DIALOG\n");
        return 2;
    }
    binary = argv[1];
    workdir = argv[2];
    if (argc > 5 && std::string(argv[3]) == "--paint-only") {
        paint_against_dialog(argv[5], std::atoi(argv[4]));
        return 0;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 20;
    std::string config = write_file(
        "two.cfg",
        "foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 5\nmenuy1 = 3\n"
        "menu1items = 2\nmenu1_A = Alpha\nkey1_A = a\nmenu1_B = Beta\nkey1_B = b\n");
    const std::string mark = "Beta";

    idle_cpu(config, mark, 5.0);
    lone_esc(config, mark, runs);
    split_arrow(config, mark, runs);
    first_paint(std::max(runs, 50));
    return 0;
}
