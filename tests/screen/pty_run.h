// Runs a program as a person at a terminal would: its standard input and
// controlling terminal are a pseudo-terminal of 25 rows and 80 columns,
// whose output is rendered by a real terminal emulator.  Standard output
// and standard error are collected apart, so that what the program hands
// back is not mixed with what it draws.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "vterm_screen.h"

namespace lightbar::testing {

struct CommandResult {
    bool exited = false;  // false: ended by a signal (or never ended)
    int status = -1;      // exit status, or the signal's number
    std::string out;
    std::string err;
};

// Runs `args` (args[0] a path) without a terminal, `input` on standard input.
CommandResult run_command(const std::vector<std::string>& args, const std::string& input = "");

// Where the program's standard output goes.
enum class Stdout { collected, terminal };

class PtyRun {
public:
    PtyRun() = default;
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // What the terminal shows before the program starts (a shell's screen).
    void show_first(std::string_view bytes) { screen_.feed(bytes); }

    bool start(const std::vector<std::string>& args, Stdout out = Stdout::collected);
    void send(std::string_view bytes);
    // Lets `ms` milliseconds pass between two pieces of input (a slow
    // link), taking in what the program draws meanwhile.
    void pause(int ms);
    void signal(int signo);

    // Reads the program's terminal output until `done` holds for the screen,
    // or `timeout_ms` passes; says whether it held.
    bool wait_for(const std::function<bool(const VtermScreen&)>& done, int timeout_ms = 5000);
    // Waits for the program to end and takes in everything it sent.
    bool wait_exit(int timeout_ms = 5000);

    const VtermScreen& screen() const { return screen_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    const std::string& terminal_bytes() const { return sent_; }
    bool exited() const { return exited_; }
    int status() const { return status_; }

    // The terminal's mode as the program found it, and as it is now.
    const struct termios& mode_before() const { return before_; }
    struct termios mode_now() const;

private:
    void pump(int timeout_ms);
    bool reap(bool wait);

    VtermScreen screen_;
    int master_ = -1;
    int slave_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
    std::string sent_;
    struct termios before_ {};
};

}  // namespace lightbar::testing
