// Loads one configuration file the way `lightbar run` does (read ahead by
// the host, then the plug-in's 5 to 446 reads answered from memory) and
// prints what came of it and how much the process grew meanwhile:
//
//   ok entries=N problems=M menus=K end=E growth_kib=G
//   error: REASON growth_kib=G
//
// The growth is the rise of the peak resident size from before the file is
// opened to after the run, so it leaves out what the program and its
// libraries take anyway (much more under the sanitizers).
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "menu/menu_table.h"
#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"

namespace {

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class NoOutput : public lightbar::Output {
public:
    void write(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: config_probe FILE\n");
        return 2;
    }
    long before = peak_kib();
    NoOutput output;
    lightbar::ScriptedKeys keys({}, 0);
    lightbar::HostServices host(output, keys);
    std::string error;
    if (!host.open_config(argv[1], error)) {
        std::printf("error: %s growth_kib=%ld\n", error.c_str(), peak_kib() - before);
        return 2;
    }
    char program[] = "lightbar";
    char* run_argv[] = {program, argv[1], nullptr};
    lightbar::RunEnd end = lightbar::run_plugin(host, 2, run_argv);
    long growth = peak_kib() - before;
    lightbar::ConfigFile file;  // the same reading once more, for its figures
    file.load(argv[1], error);
    std::printf("ok entries=%zu problems=%zu menus=%d end=%s growth_kib=%ld\n", file.entries().size(),
                file.problems().size(), selection.menu_count,
                end == lightbar::RunEnd::hung_up ? "hung_up" : "other", growth);
    for (const lightbar::ConfigProblem& problem : file.problems())
        if (problem.message.find("not listed") != std::string::npos || problem.message.find("too large") != std::string::npos)
            std::printf("line %d: %s\n", problem.line, problem.message.c_str());
    return 0;
}
