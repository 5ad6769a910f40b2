// Outputs of the lightbar binary that would destroy or mix up its inputs,
// standard descriptors that are closed, and standard outputs that are full,
// non-blocking or a terminal without a controlling terminal.  Every row
// checks the exact status and message and, where a file is at stake, that
// the file is byte-identical afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/faults/binary_run.h"
#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"

namespace lightbar::faults {
namespace {

std::map<std::string, std::string> contents(const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> files;
    for (const std::string& path : paths)
        files[path] = read_file(path);
    return files;
}

// --------------------------------------------------------------- outputs onto inputs

TEST(BinaryFaults, OutputThatIsAnInputIsRefused)
{
    ScratchDir dir;
    std::string config = dir.file("v.cfg", menu_config);
    std::string keys = dir.file("keys.txt", "B");
    std::string screen = dir.file("s.out", "an earlier screen\n");
    std::string link = dir.path() + "/link.cfg";
    ASSERT_EQ(symlink(config.c_str(), link.c_str()), 0);
    std::string hard = dir.path() + "/hard.cfg";
    ASSERT_EQ(::link(config.c_str(), hard.c_str()), 0);
    std::vector<std::string> files = {config, keys, screen};
#ifdef LIGHTBAR_IMAGE
    std::ifstream in(LIGHTBAR_IMAGE, std::ios::binary);
    std::string image = dir.file("img.exe", std::string(std::istreambuf_iterator<char>(in), {}));
    files.push_back(image);
#endif
    const auto before = contents(files);

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input_path;   // standard input ("": the keys "B" on a pipe)
        std::string output_path;  // standard output ("": a pipe)
        std::string err;
    } cases[] = {
        {"--screen the configuration", {"run", config, "--screen", config}, "", "",
         "lightbar: " + config + ": --screen is the same file as the configuration\n"},
        {"--screen a symbolic link to the configuration", {"run", config, "--screen", link}, "", "",
         "lightbar: " + link + ": --screen is the same file as the configuration\n"},
        {"--screen a hard link to the configuration", {"run", config, "--screen", hard}, "", "",
         "lightbar: " + hard + ": --screen is the same file as the configuration\n"},
        {"--screen standard input", {"run", config, "--screen", keys}, keys, "",
         "lightbar: " + keys + ": --screen is the same file as standard input\n"},
        {"standard output the configuration", {"run", config}, "", config,
         "lightbar: standard output is the same file as the configuration\n"},
        {"standard output --screen", {"run", config, "--screen", screen}, "", screen,
         "lightbar: standard output is the same file as --screen\n"},
        {"--svg the configuration", {"preview", config, "--svg", config}, "", "",
         "lightbar: " + config + ": --svg is the same file as the configuration\n"},
        {"--svg a symbolic link to the configuration", {"preview", link, "--svg", config}, "", "",
         "lightbar: " + config + ": --svg is the same file as the configuration\n"},
#ifdef LIGHTBAR_IMAGE
        {"--screen the image", {"run", config, "--image", image, "--screen", image}, "", "",
         "lightbar: " + image + ": --screen is the same file as the image\n"},
#endif
    };
    for (const Case& c : cases) {
        ChildOptions options = input("B");
        options.input_path = c.input_path;
        options.output_path = c.output_path;
        ChildResult run = run_lightbar(c.arguments, options);
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_USAGE) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(contents(files), before) << c.name << ": a file was written";
    }
}

// Devices are no files to lose: /dev/null serves as input and as every output.
TEST(BinaryFaults, DevicesMayBeInputAndOutputAtOnce)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    ChildOptions options;
    options.input_path = "/dev/null";
    ChildResult run = run_lightbar({"run", config, "--screen", "/dev/null"}, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, EXIT_HUNG_UP);
    EXPECT_EQ(run.err, "lightbar: the input ended before a key was chosen\n");
    EXPECT_EQ(run.out, "");
}

// --------------------------------------------------------------- closed descriptors

// A closed standard output: no file opened later takes its place, and the
// answer that cannot be delivered is status 1 with a message.
TEST(BinaryFaults, ClosedStandardOutput)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    std::string screen = dir.path() + "/s.out";
    std::string svg = dir.path() + "/p.svg";

    // The same run with standard output open draws the same screen.
    std::string open_screen = dir.path() + "/open.out";
    ChildResult open = run_lightbar({"run", config, "--screen", open_screen}, input("B"));
    ASSERT_TRUE(open.exited);
    ASSERT_EQ(open.out, "B");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"run --screen", {"run", config, "--screen", screen}},
        {"preview", {"preview", config}},
        {"check", {"check", config}},
        {"--version", {"--version"}},
    };
    for (const Case& c : cases) {
        ChildOptions options = input("B");
        options.output_path = "-";
        ChildResult run = run_lightbar(c.arguments, options);
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_FAILED) << c.name;
        EXPECT_EQ(run.err, "lightbar: standard output: Bad file descriptor\n") << c.name;
    }
    EXPECT_EQ(read_file(screen), read_file(open_screen)) << "the answer went into the --screen file";
}

// --------------------------------------------------------------- output failures

TEST(BinaryFaults, ReportsThatCannotBeWritten)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"check", {"check", config}},
        {"--help", {"--help"}},
        {"run --help", {"run", "--help"}},
        {"--version", {"--version"}},
        {"preview", {"preview", config}},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.output_path = "/dev/full";
        ChildResult run = run_lightbar(c.arguments, options);
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_FAILED) << c.name;
        EXPECT_EQ(run.err, "lightbar: standard output: No space left on device\n") << c.name;
    }
}

// Runs `arguments` with standard input from `input_path` and standard
// output a non-blocking pipe that is already full; once the program is seen
// asleep (waiting for room, not spinning), reads everything.  What came
// after the filling, and how it ended.  The pipe is this test's own, handed
// to the child: it must stay full until then, and the child helper drains
// every pipe it makes.
struct FullPipeRun {
    char state_before_reading = '?';
    std::string out, err;
    testing::ChildEnd end;
};

FullPipeRun run_into_a_full_pipe(const std::vector<std::string>& arguments, const std::string& input_path)
{
    FullPipeRun result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0 || fcntl(out[1], F_SETFL, O_NONBLOCK) != 0)  // shared with the child's descriptor
        return result;
    size_t filled = 0;
    char block[4096] = {};
    for (ssize_t n; (n = write(out[1], block, sizeof block)) > 0;)
        filled += static_cast<size_t>(n);
    std::vector<std::string> argv = {LIGHTBAR_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::ChildSetup setup;
    setup.input = testing::Stream::file;
    setup.input_file = input_path;
    setup.output = testing::Stream::closed;
    setup.handed = {{out[1], STDOUT_FILENO}};
    setup.environment = {"ASAN_OPTIONS=quarantine_size_mb=0"};
    testing::ChildProcess child(argv, setup);
    close(out[1]);
    child.collect_until([&] { return (result.state_before_reading = testing::process_state(child.pid())) == 'S'; });
    std::string received;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    result.end = child.wait();
    result.err = child.err();
    result.out = received.size() >= filled ? received.substr(filled) : "(less than the filling came back)";
    return result;
}

// Standard output a non-blocking pipe that is full: preview and run sleep
// until it can take more, then write the whole picture or answer.
TEST(BinaryFaults, FullNonBlockingOutputIsWaitedFor)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    std::string keys = dir.file("keys", "B");
    ChildResult picture = run_lightbar({"preview", config});
    ASSERT_TRUE(picture.exited);
    ASSERT_EQ(picture.status, EXIT_HANDED_BACK);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {"preview", {"preview", config}, picture.out},  // the same bytes as into an open pipe
        {"run", {"run", config}, "B"},
    };
    for (const Case& c : cases) {
        FullPipeRun run = run_into_a_full_pipe(c.arguments, keys);
        EXPECT_EQ(run.state_before_reading, 'S') << c.name << ": not asleep on the full output";
        EXPECT_TRUE(run.end.exited && run.end.exit_code == EXIT_HANDED_BACK)
            << c.name << ": exit code " << run.end.exit_code << ", signal " << run.end.signal;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Standard output a terminal, in a session with no controlling terminal
// (`setsid lightbar preview menu.cfg </dev/null >/dev/pts/N`): preview
// draws there and leaves the terminal's modes as they were.
TEST(BinaryFaults, PreviewOnATerminalThatIsNotControlling)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    testing::ChildSetup setup;
    setup.terminal = true;
    setup.controlling = false;
    setup.output = testing::Stream::terminal;
    setup.environment = {"ASAN_OPTIONS=quarantine_size_mb=0"};
    testing::ChildProcess preview({LIGHTBAR_BINARY, "preview", config}, setup);
    preview.close_input();
    testing::ChildEnd end = preview.wait();
    EXPECT_TRUE(end.exited && end.exit_code == EXIT_HANDED_BACK) << "status " << end.exit_code;
    EXPECT_EQ(preview.err(), "");
    EXPECT_NE(preview.screen().find("Alpha"), std::string::npos) << "nothing was drawn";
    EXPECT_NE(preview.screen().find("Beta"), std::string::npos) << "nothing was drawn";
    EXPECT_TRUE(testing::same_modes(preview.modes_now(), preview.initial_modes()));
}

}  // namespace
}  // namespace lightbar::faults
