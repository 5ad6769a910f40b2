// Faults met by the lightbar binary itself: bad configuration files, input
// cut short, floods, bytes that are not text, signals, a vanished terminal
// and output that cannot be written.  Every row checks the exit status, what
// reached standard output (only a choice that was made) and, on a terminal,
// that the terminal was left as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/faults/binary_run.h"
#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"

namespace lightbar::faults {
namespace {

// --------------------------------------------------------------- configuration

TEST(BinaryFaults, ConfigurationThatCannotBeRead)
{
    ScratchDir dir;
    for (const UnreadableFile& c : unreadable_files(dir)) {
        std::string screen = dir.path() + "/screen";
        ChildResult run = run_lightbar({"run", c.path, "--screen", screen}, input("\r"));
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_USAGE) << c.name;
        EXPECT_EQ(run.err, "lightbar: " + c.path + ": " + c.reason + "\n") << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(read_file(screen), "") << c.name << ": something was drawn";
    }
}

// The superuser reads a file of mode 000 anyway: then the program runs as
// the unprivileged user "nobody", who can reach the file but not read it.
TEST(BinaryFaults, ConfigurationWithoutReadPermission)
{
    ScratchDir dir;
    std::string locked = dir.file("locked.cfg", menu_config);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ChildOptions options = input("A");
    if (!refuse_mode_000_files(dir, options))
        GTEST_SKIP() << "the superuser reads a file of mode 000, and there is no user nobody to run as";
    ChildResult run = run_lightbar({"run", locked}, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, EXIT_USAGE);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lightbar: " + locked + ": Permission denied\n");
}

TEST(BinaryFaults, OddConfigurationsAreRunSoundly)
{
    ScratchDir dir;
    std::string junk;
    for (int i = 0; i < 65536; ++i)
        junk += static_cast<char>((i * 131 + i / 7) & 0xFF);
    ChildResult baseline = run_lightbar({"run", dir.file("small.cfg", menu_config)}, input("x"));
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty", dir.file("empty.cfg", "")},
        {"binary junk", dir.file("junk.cfg", junk)},
    };
    for (const Case& c : cases) {
        // No menus are configured: the bar has nowhere to be, and a typed
        // key is still handed back (as no item's hotkey).
        ChildResult run = run_lightbar({"run", c.path}, input("x"));
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_OTHER_KEY) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "x") << c.name;
        long growth = run.peak_kib - baseline.peak_kib;
        EXPECT_LT(growth, 16 * 1024) << c.name;
#ifndef LIGHTBAR_SANITIZED
        EXPECT_LT(run.peak_kib, 16 * 1024) << c.name;
#endif
        std::printf("[ figures  ] %s: %.2f s, peak %ld KiB (a small file: %ld KiB)\n", c.name, run.seconds,
                    run.peak_kib, baseline.peak_kib);
    }
}

// --------------------------------------------------------------- input

TEST(BinaryFaults, InputThatEndsOrIsNotText)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    std::string high;
    for (int c = 128; c < 256; ++c)
        high += static_cast<char>(c);
    high += std::string(3, '\0');
    struct Case {
        const char* name;
        std::string input;
        int status;
        std::string out;
    } cases[] = {
        {"lone ESC at the end: handed back after the wait", "\x1b", EXIT_CANCELLED, "\x1b"},
        {"ESC [ at the end: lost, then the hang-up", "\x1b[", EXIT_HUNG_UP, ""},
        {"Down, then ESC [ at the end", "\x1b[B\x1b[", EXIT_HUNG_UP, ""},
        {"bytes 128-255 and NUL only", high, EXIT_HUNG_UP, ""},
        {"bytes 128-255 and NUL, then q", high + "q", EXIT_OTHER_KEY, "q"},
        {"NUL bytes, then Down and Enter", std::string(4, '\0') + "2\r", EXIT_HANDED_BACK, "B"},
    };
    for (const Case& c : cases) {
        ChildResult run = run_lightbar({"run", config}, input(c.input));
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

// Standard input that is no stream of keys: read as input that has ended.
TEST(BinaryFaults, StandardInputThatCannotBeRead)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    for (const char* path : {"/", "-"}) {
        ChildOptions options;
        options.input_path = path;
        ChildResult run = run_lightbar({"run", config}, options);
        ASSERT_TRUE(run.exited) << path;
        EXPECT_EQ(run.status, EXIT_HUNG_UP) << path << ": " << run.err;
        EXPECT_EQ(run.out, "") << path;
    }
}

// A megabyte of moves then Enter: the run reads its input as it goes and
// holds none of it, so its memory does not grow with the input.
TEST(BinaryFaults, MegabyteOfKeys)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    ChildResult baseline = run_lightbar({"run", config}, input("2\r"));
    std::string flood;
    while (flood.size() < (1u << 20))
        flood += std::string("2\x1b[B8;\xe9\0", 8);  // down, down, up, ignored x3: one down per round
    flood += "\r";
    size_t rounds = (1u << 20) / 8;
    ASSERT_EQ((1u << 20) % 8, 0u);
    ChildResult run = run_lightbar({"run", config, "--screen", "/dev/null"}, input(flood, 100));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, EXIT_HANDED_BACK) << run.err;
    EXPECT_EQ(run.out, rounds % 2 == 1 ? "B" : "A");
    EXPECT_LT(run.peak_kib - baseline.peak_kib, 16 * 1024);
    std::printf("[ figures  ] 1 MiB of keys: %.2f s, peak %ld KiB (two keys: %ld KiB)\n", run.seconds,
                run.peak_kib, baseline.peak_kib);
}

// --------------------------------------------------------------- output

TEST(BinaryFaults, OutputThatCannotBeWritten)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);

    ChildOptions closed;
    closed.input = "2\r";
    closed.close_stdout = true;
    ChildResult pipe = run_lightbar({"run", config}, closed);
    ASSERT_TRUE(pipe.exited) << "ended by signal " << pipe.signal;
    EXPECT_EQ(pipe.status, EXIT_FAILED);
    EXPECT_EQ(pipe.err, "lightbar: standard output: Broken pipe\n");

    ChildResult full = run_lightbar({"run", config, "--screen", "/dev/full"}, input("2\r"));
    ASSERT_TRUE(full.exited);
    EXPECT_EQ(full.status, EXIT_FAILED);
    EXPECT_EQ(full.out, "B");  // the choice was made: only its picture was lost
    EXPECT_EQ(full.err, "lightbar: /dev/full: No space left on device\n");
    EXPECT_LT(full.seconds, 10);

    std::string nowhere = dir.path() + "/no-such-dir/screen";
    ChildResult missing = run_lightbar({"run", config, "--screen", nowhere}, input("2\r"));
    ASSERT_TRUE(missing.exited);
    EXPECT_EQ(missing.status, EXIT_USAGE);
    EXPECT_EQ(missing.err, "lightbar: " + nowhere + ": No such file or directory\n");
    EXPECT_EQ(missing.out, "");
}

// --------------------------------------------------------------- a terminal

// The binary on a pseudo-terminal of its own, as a user's shell would run
// it (standard input and standard error on the terminal), standard output
// as `output` says.  The ways out of a run on a terminal, keys and signals,
// are one table in the screen tests; here are the faults.
std::unique_ptr<testing::ChildProcess> run_on_terminal(const std::vector<std::string>& arguments,
                                                       testing::Stream output = testing::Stream::pipe)
{
    testing::ChildSetup setup;
    setup.terminal = true;
    setup.input = testing::Stream::terminal;
    setup.errors = testing::Stream::terminal;
    setup.output = output;
    setup.environment = {"ASAN_OPTIONS=quarantine_size_mb=0"};
    std::vector<std::string> argv = {LIGHTBAR_BINARY, "run"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<testing::ChildProcess>(argv, setup);
}

bool shows(testing::ChildProcess& run, const std::string& text)
{
    return run.collect_until([&] { return run.screen().find(text) != std::string::npos; });
}

// What the program sends on every way out: default colours, the normal
// screen back, the cursor shown.
const std::string leave_sequence = "\x1b[0m\x1b[?1049l\x1b[?25h";

// Standard output closed on a terminal (`lightbar run menu.cfg >&-`): the
// terminal does not become standard output, so the key is not printed on
// it; the answer that cannot be delivered is status 1 with a message.
TEST(BinaryFaults, ClosedStandardOutputOnATerminal)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    auto run = run_on_terminal({config}, testing::Stream::closed);
    ASSERT_TRUE(shows(*run, "Beta"));
    run->type("B");
    testing::ChildEnd end = run->wait();
    EXPECT_TRUE(end.exited && end.exit_code == EXIT_FAILED) << "status " << end.exit_code;
    size_t left = run->screen().rfind(leave_sequence);
    ASSERT_NE(left, std::string::npos);
    // After the terminal is put back, only the message (output processing
    // is on again: a line ends in CR LF).
    EXPECT_EQ(run->screen().substr(left + leave_sequence.size()),
              "lightbar: standard output: Bad file descriptor\r\n");
}

#ifdef LIGHTBAR_IMAGE
// The x86 emulator library gives up on some instructions by calling abort()
// (a far call or jump through a register, FF /3 or FF /5 with a register
// operand, in 16-bit code).  The run ends as a fault of the image (status 4),
// the terminal is put back and nothing is handed back.
TEST(BinaryFaults, ImageThatStopsTheEmulatorOnATerminal)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    std::ifstream in(LIGHTBAR_IMAGE, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(image.size(), 0x40u);
    auto word = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8); };
    size_t load = word(0x08) * 16;
    size_t entry = load + word(load + 0x0A) + word(load + 0x0C) * 16;  // kit_entry
    ASSERT_LT(entry + 2, image.size());
    image[entry] = '\xFF';
    image[entry + 1] = '\xDD';  // call far through BP: no such instruction
    std::string path = dir.file("far-call.exe", image);

    auto run = run_on_terminal({"--image", path, config});
    testing::ChildEnd end = run->wait();
    EXPECT_TRUE(end.exited && end.exit_code == 4) << "status " << end.exit_code << " signal " << end.signal << run->screen();
    EXPECT_EQ(run->out(), "");
    EXPECT_TRUE(testing::same_modes(run->initial_modes(), run->modes_now())) << "the terminal was left in another mode";
    EXPECT_NE(run->screen().find(leave_sequence), std::string::npos);
}
#endif

// Signals in a scripted run, whose input is still open: the run ends by the
// signal and nothing reaches standard output.
TEST(BinaryFaults, SignalsInTheMiddleOfAScriptedRun)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        std::string screen = dir.path() + "/screen";
        testing::ChildProcess run({LIGHTBAR_BINARY, "run", config, "--screen", screen},
                                  testing::ChildProcess::Input::pipe);
        run.send("2");
        // Wait until the move has been painted (the menu, then two items more).
        ASSERT_TRUE(run.collect_until([&] {
            std::string painted = read_file(screen);
            return painted.find("Beta", painted.find("Beta") + 1) != std::string::npos;
        })) << strsignal(signo) << ": the move was not painted";
        run.signal(signo);
        testing::ChildEnd end = run.wait();
        bool by_signal = (!end.exited && end.signal == signo) || (end.exited && end.exit_code == 128 + signo);
        EXPECT_TRUE(by_signal) << strsignal(signo) << ": exit " << end.exit_code << ", signal " << end.signal;
        EXPECT_EQ(run.out(), "") << strsignal(signo) << ": something reached standard output";
    }
}

}  // namespace
}  // namespace lightbar::faults
