// run_child itself: input fed while output is collected, whether or not the
// program reads it, and a time limit that ends the program together with
// what it started.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"

namespace lightbar::faults {
namespace {

// More than a pipe holds: the writer must wait for the reader.
std::string megabyte()
{
    std::string bytes;
    for (int i = 0; bytes.size() < (1u << 20); ++i)
        bytes += static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST(RunChild, InputIsFedWhileOutputIsCollected)
{
    const std::string bytes = megabyte();
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string out;
    } cases[] = {
        {"a program that copies it to its output", {"/bin/cat"}, bytes},
        {"a program that reads none of it", {"/bin/true"}, ""},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.input = bytes;
        ChildResult run = run_child(c.argv, options);
        ASSERT_TRUE(run.exited) << c.name << ": signal " << run.signal;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_TRUE(run.out == c.out) << c.name << ": " << run.out.size() << " bytes out";
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// True once process `pid` is gone or has ended (a zombie no one has reaped).
bool ended(pid_t pid)
{
    char state = testing::process_state(pid);
    return state == '?' || state == 'Z';
}

// The time limit ends the program and what it started in the background;
// the test is failed with the reason, and the runner killed with them has
// nothing to report.
TEST(RunChild, TimeLimitEndsWhatTheProgramStarted)
{
    ChildOptions options;
    options.time_limit = 0.5;
    ChildResult run;
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run = run_child({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, options);
    }
    std::vector<std::string> messages;
    for (int i = 0; i < failures.size(); ++i)
        messages.push_back(failures.GetTestPartResult(i).message());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Failed\n/bin/sh took more than 0.5 s: killed",
                            "Failed\n/bin/sh: no report from its runner (exit code -1, signal 9)",
                        }));
    EXPECT_FALSE(run.exited);
    ASSERT_FALSE(run.out.empty()) << "the background program was not started";
    const pid_t started = static_cast<pid_t>(std::stol(run.out));
    EXPECT_EQ(run.out, std::to_string(started) + "\n");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended(started) && std::chrono::steady_clock::now() < until)
        poll(nullptr, 0, 10);
    EXPECT_TRUE(ended(started)) << "the background program " << started << " still runs";
}

}  // namespace
}  // namespace lightbar::faults
