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
#include <sstream>
#include <string>
#include <thread>

#include "tests/faults/binary_run.h"
#include "tests/faults/fault_support.h"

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

TEST(BinaryFaults, ConfigurationWithoutReadPermission)
{
    if (is_superuser())
        GTEST_SKIP() << "the superuser reads a file of mode 000 anyway; the file whose reads fail stands in";
    ScratchDir dir;
    std::string locked = dir.file("locked.cfg", menu_config);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ChildResult run = run_lightbar({"run", locked}, input("\r"));
    EXPECT_EQ(run.status, EXIT_USAGE);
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
    EXPECT_EQ(pipe.status, EXIT_OUTPUT_FAILED);
    EXPECT_EQ(pipe.err, "lightbar: standard output: Broken pipe\n");

    ChildResult full = run_lightbar({"run", config, "--screen", "/dev/full"}, input("2\r"));
    ASSERT_TRUE(full.exited);
    EXPECT_EQ(full.status, EXIT_OUTPUT_FAILED);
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

// The binary on a pseudo-terminal of its own, as a user's shell would run it;
// standard output is a pipe, so that only a choice reaches it.
class TerminalRun {
public:
    // `stdout_closed`: standard output is closed instead of a pipe.
    bool start(const std::string& config, const std::vector<std::string>& options = {},
               bool stdout_closed = false)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        struct winsize size = {24, 80, 0, 0};
        // The terminal's side stays open here too, to look at its mode; the
        // mode before is taken before the program can change it.
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0 || tcgetattr(slave_, &before_) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // A session of its own, with the terminal as its controlling terminal.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDERR_FILENO);
            close(slave_);
            close(master_);
            if (stdout_closed)
                close(STDOUT_FILENO);
            else
                dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
            std::vector<const char*> argv = {LIGHTBAR_BINARY, "run"};
            for (const std::string& option : options)
                argv.push_back(option.c_str());
            argv.push_back(config.c_str());
            argv.push_back(nullptr);
            execv(LIGHTBAR_BINARY, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        return true;
    }

    ~TerminalRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_})
            if (fd >= 0)
                close(fd);
    }

    // Reads what the program draws until `text` shows `count` times or
    // `seconds` pass.
    bool wait_for(const std::string& text, size_t count = 1, double seconds = 10)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            drain(20);
        }
        return true;
    }

    // Waits until the program has read everything typed that reached the
    // terminal: its input queue is empty.
    bool wait_until_read(double seconds = 10)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int queued = 0;
        while (ioctl(slave_, FIONREAD, &queued) == 0 && queued > 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            drain(10);
        }
        return queued == 0;
    }

    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void send(int signo) { kill(pid_, signo); }
    void vanish()
    {
        close(slave_);
        slave_ = -1;
        close(master_);
        master_ = -1;
    }

    // Waits for the program to end: true when it did within `seconds`.
    bool finish(double seconds = 10)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            drain(10);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
                drain(0);
                return true;
            }
        }
        return false;
    }

    int status() const { return status_; }
    const std::string& screen() const { return screen_; }
    const std::string& out() const { return stdout_; }

    // The terminal's mode now is the mode it had before the run.
    bool mode_restored(std::string& difference) const
    {
        struct termios now;
        if (tcgetattr(slave_, &now) != 0) {
            difference = std::strerror(errno);
            return false;
        }
        std::ostringstream text;
        if (now.c_lflag != before_.c_lflag)
            text << "lflag " << std::hex << before_.c_lflag << " -> " << now.c_lflag << " ";
        if (now.c_iflag != before_.c_iflag)
            text << "iflag " << std::hex << before_.c_iflag << " -> " << now.c_iflag << " ";
        if (now.c_oflag != before_.c_oflag)
            text << "oflag " << std::hex << before_.c_oflag << " -> " << now.c_oflag << " ";
        difference = text.str();
        return difference.empty();
    }

private:
    size_t occurrences(const std::string& text) const
    {
        size_t count = 0;
        for (size_t at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + 1))
            ++count;
        return count;
    }

    void drain(int wait_ms)
    {
        pollfd fds[2] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
        poll(fds, 2, wait_ms);
        char buffer[4096];
        ssize_t n;
        if (master_ >= 0)
            while ((n = read(master_, buffer, sizeof buffer)) > 0)
                screen_.append(buffer, static_cast<size_t>(n));
        while ((n = read(out_, buffer, sizeof buffer)) > 0)
            stdout_.append(buffer, static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    struct termios before_ {};
    std::string screen_;
    std::string stdout_;
};

// What the program sends on every way out: default colours, the normal
// screen back, the cursor shown.
const std::string leave_sequence = "\x1b[0m\x1b[?1049l\x1b[?25h";

TEST(BinaryFaults, SignalsInTheMiddleOfATerminalRun)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    // Every case moves the bar down first, so that the repaint shows the
    // keys were read; the SIGHUP case then leaves a sequence unfinished.
    struct Case {
        const char* name;
        std::string keys;  // typed before the signal
        int signo;         // 0: none, the keys end the run
        std::string out;
    } cases[] = {
        {"Down and Enter (no signal)", "\x1b[B\r", 0, "B"},
        {"SIGINT", "\x1b[B", SIGINT, ""},
        {"SIGTERM", "2", SIGTERM, ""},
        {"SIGHUP in an unfinished sequence", "\x1b[B\x1b[", SIGHUP, ""},
    };
    for (const Case& c : cases) {
        TerminalRun run;
        if (!run.start(config))
            GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
        ASSERT_TRUE(run.wait_for("Beta")) << c.name << ": the menu was not drawn";
        run.type(c.keys);
        if (c.signo != 0) {
            // The keys are read (the bar has moved and nothing typed is
            // left), so the signal comes in the middle of the loop.
            ASSERT_TRUE(run.wait_for("Beta", 2)) << c.name << ": the move was not drawn";
            ASSERT_TRUE(run.wait_until_read()) << c.name << ": the keys were not read";
            run.send(c.signo);
        }
        ASSERT_TRUE(run.finish()) << c.name << ": still running";
        if (c.signo == 0) {
            EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == EXIT_HANDED_BACK) << c.name;
        } else {
            // Ended by that signal, so that a shell reports 128 + its number.
            EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == c.signo)
                << c.name << ": status " << run.status();
        }
        EXPECT_EQ(run.out(), c.out) << c.name;
        std::string difference;
        EXPECT_TRUE(run.mode_restored(difference)) << c.name << ": " << difference;
        EXPECT_GE(run.screen().size(), leave_sequence.size());
        EXPECT_EQ(run.screen().substr(run.screen().size() - std::min(run.screen().size(), leave_sequence.size())),
                  leave_sequence)
            << c.name;
    }
}

// The terminal goes away (its master side closed, as when a terminal
// window is closed): the run ends at once, as a hang-up, and hands nothing back.
TEST(BinaryFaults, TerminalThatVanishes)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    TerminalRun run;
    if (!run.start(config))
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_TRUE(run.wait_for("Beta"));
    run.type("2");
    ASSERT_TRUE(run.wait_for("Beta", 2)) << "the move was not drawn";
    run.vanish();
    ASSERT_TRUE(run.finish()) << "still running after its terminal went away";
    bool hung_up = (WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == SIGHUP) ||
                   (WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == EXIT_HUNG_UP);
    EXPECT_TRUE(hung_up) << "status " << run.status();
    EXPECT_EQ(run.out(), "");
}

// Standard output closed on a terminal (`lightbar run menu.cfg >&-`): the
// terminal does not become standard output, so the key is not printed on
// it; the answer that cannot be delivered is status 1 with a message.
TEST(BinaryFaults, ClosedStandardOutputOnATerminal)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    TerminalRun run;
    if (!run.start(config, {}, true))
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_TRUE(run.wait_for("Beta"));
    run.type("B");
    ASSERT_TRUE(run.finish()) << "still running";
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == EXIT_OUTPUT_FAILED)
        << "status " << run.status();
    size_t left = run.screen().rfind(leave_sequence);
    ASSERT_NE(left, std::string::npos);
    // After the terminal is put back, only the message (output processing
    // is on again: a line ends in CR LF).
    EXPECT_EQ(run.screen().substr(left + leave_sequence.size()),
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

    TerminalRun run;
    if (!run.start(config, {"--image", path}))
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_TRUE(run.finish()) << "still running";
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 4) << "status " << run.status();
    EXPECT_EQ(run.out(), "");
    std::string difference;
    EXPECT_TRUE(run.mode_restored(difference)) << difference;
    EXPECT_NE(run.screen().find(leave_sequence), std::string::npos);
}
#endif

// Signals in a scripted run, whose input is still open: the run ends by the
// signal and nothing reaches standard output.
TEST(BinaryFaults, SignalsInTheMiddleOfAScriptedRun)
{
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", menu_config);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        std::string screen = dir.path() + "/screen";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            execl(LIGHTBAR_BINARY, LIGHTBAR_BINARY, "run", config.c_str(), "--screen", screen.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        ASSERT_EQ(write(in[1], "2", 1), 1);
        // Wait until the move has been painted (the menu, then two items more).
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_file(screen).find("Beta", read_file(screen).find("Beta") + 1) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, signo);
        int status = 0;
        waitpid(pid, &status, 0);
        close(in[1]);
        char buffer[64];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        close(out[0]);
        bool by_signal = (WIFSIGNALED(status) && WTERMSIG(status) == signo) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + signo);
        EXPECT_TRUE(by_signal) << strsignal(signo) << ": status " << status;
        EXPECT_EQ(n, 0) << strsignal(signo) << ": something reached standard output";
    }
}

}  // namespace
}  // namespace lightbar::faults
