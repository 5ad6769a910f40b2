// A child process with its standard streams on pipes (and no controlling
// terminal), or with standard input on a pseudo-terminal that is its
// controlling terminal, for the tests and benchmarks that drive the real
// lightbar binary.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lightbar::testing {

using Milliseconds = std::chrono::milliseconds;

struct ChildEnd {
    bool exited = false;  // false: killed by a signal (or timed out)
    int exit_code = -1;
    int signal = 0;
    bool timed_out = false;
};

class ChildProcess {
public:
    enum class Input {
        pipe,     // standard input is a pipe
        terminal  // standard input is a pseudo-terminal, the controlling one
    };

    // Starts `args` (args[0] is the program's path).  Standard output and
    // standard error are pipes in both cases.
    ChildProcess(const std::vector<std::string>& args, Input input);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(std::string_view bytes);
    // Closes the pipe to standard input (pipe input only).
    void close_input();
    // Closes both sides of the pseudo-terminal: the child's terminal is gone.
    void close_terminal();

    // Collects output until `done` holds or `timeout` passes; true if it held.
    bool collect_until(const std::function<bool()>& done, Milliseconds timeout);
    // Collects output until the child ends; kills it after `timeout`.
    ChildEnd wait(Milliseconds timeout = Milliseconds(10000));

    pid_t pid() const { return pid_; }
    // The terminal side of the pseudo-terminal, kept open by this process.
    int terminal_fd() const { return slave_; }
    // The terminal's modes as they were before the child started.
    const struct termios& initial_modes() const { return initial_modes_; }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // What the child wrote to its terminal.
    const std::string& screen() const { return screen_; }

private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int input_ = -1;   // pipe to standard input, or the terminal's master side
    int out_fd_ = -1;
    int err_fd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    struct termios initial_modes_ {};
    bool ended_ = false;
    ChildEnd end_;
    std::string out_, err_, screen_;
};

// The terminal modes that matter for the comparison of before and after.
bool same_modes(const struct termios& a, const struct termios& b);

}  // namespace lightbar::testing
