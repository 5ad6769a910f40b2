// Runs a program as a person at a terminal would: its standard input and
// controlling terminal are a pseudo-terminal of 25 rows and 80 columns,
// whose output is rendered by a real terminal emulator.  Standard output
// and standard error are collected apart, so that what the program hands
// back is not mixed with what it draws.  The process itself is the shared
// ChildProcess; this adds the rendered screen.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "vterm_screen.h"

namespace lightbar::testing {

// Runs `args` (args[0] a path) without a terminal, `input` on standard input.
ChildResult run_command(const std::vector<std::string>& args, const std::string& input = "");

// Where the program's standard output goes.
enum class Stdout { collected, terminal };

class PtyRun {
public:
    PtyRun() = default;

    // What the terminal shows before the program starts (a shell's screen).
    void show_first(std::string_view bytes) { screen_.feed(bytes); }
    VtermScreen& screen_before_start() { return screen_; }

    bool start(const std::vector<std::string>& args, Stdout out = Stdout::collected);
    // With the terminal as controlling terminal and the rest as `setup` says.
    bool start(const std::vector<std::string>& args, ChildSetup setup);
    // Keys typed at the terminal.
    void send(std::string_view bytes) { child_->type(bytes); }
    // Bytes on standard input when that is a pipe.
    void send_input(std::string_view bytes) { child_->send(bytes); }
    void close_input() { child_->close_input(); }
    // Lets `ms` milliseconds pass between two pieces of input (a slow
    // link), taking in what the program draws meanwhile.
    void pause(int ms);
    void signal(int signo) { child_->signal(signo); }
    // Gives the terminal a new size, as a window resized does (the program
    // is sent SIGWINCH).  The rendered screen keeps its own size.
    void resize(unsigned short rows, unsigned short columns);

    // Reads the program's terminal output until `done` holds for the screen,
    // or `timeout_ms` passes; says whether it held.
    bool wait_for(const std::function<bool(const VtermScreen&)>& done, int timeout_ms = 5000);
    // Waits until the program has read all that was typed.
    bool wait_until_read(int timeout_ms = 5000) { return child_->wait_until_read(Milliseconds(timeout_ms)); }
    // Waits until the program is stopped by job control.
    bool wait_stopped(int timeout_ms = 5000);
    // Waits for the program to end and takes in everything it sent.
    bool wait_exit(int timeout_ms = 5000);

    const VtermScreen& screen() const { return screen_; }
    // See VtermScreen::modes_by_behaviour: it changes the screen.
    std::string modes_by_behaviour() { return screen_.modes_by_behaviour(); }
    const std::string& out() const { return child_->out(); }
    const std::string& err() const { return child_->err(); }
    const std::string& terminal_bytes() const { return child_->screen(); }
    bool exited() const { return end_.exited; }
    // Exit status, or the signal's number; -1 while running.
    int status() const { return !ended_ ? -1 : end_.exited ? end_.exit_code : end_.signal; }

    // The terminal's mode as the program found it, and as it is now.
    const struct termios& mode_before() const { return child_->initial_modes(); }
    struct termios mode_now() const { return child_->modes_now(); }

private:
    // Renders what the program has sent since the last call.
    void render();

    VtermScreen screen_;
    std::unique_ptr<ChildProcess> child_;
    size_t rendered_ = 0;
    bool ended_ = false;
    ChildEnd end_;
};

}  // namespace lightbar::testing
