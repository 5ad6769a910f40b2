// A child process for the tests and benchmarks that drive the real lightbar
// binary: its standard streams on pipes, or on a pseudo-terminal (25 x 80)
// that is its controlling terminal, in the ways a user's shell starts it.
// The one helper that forks a program in the tests.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/group_reaper.h"

namespace lightbar::testing {

using Milliseconds = std::chrono::milliseconds;

struct ChildEnd {
    bool exited = false;  // false: killed by a signal (or timed out)
    int exit_code = -1;
    int signal = 0;
    bool timed_out = false;
};

// How a child run ended and what it wrote on its pipes: the one result of
// a finished child in the tests.
struct ChildResult {
    bool exited = false;     // by exit(), with `status`
    int status = -1;         // its exit status
    int signal = 0;          // the signal that ended it, when it did not exit
    bool timed_out = false;  // killed after its time
    std::string out;         // standard output
    std::string err;         // standard error
    long peak_kib = 0;       // its peak resident size, where measured
    double seconds = 0;      // how long it ran, where measured
};

// Where one of the child's standard streams goes.
enum class Stream {
    pipe,      // a pipe to or from this process
    terminal,  // the pseudo-terminal (with `terminal`)
    closed,    // no descriptor at all
    file,      // the file the setup names for it: input read, output appended to (created if missing)
    unread,    // output only: a pipe whose reading end is closed before the child starts
};

// How the child stands to its terminal.
enum class Job {
    session_leader,  // it leads a session of its own (no job control: a stop is ignored)
    foreground,      // under a parent like a job-control shell, in the foreground
    background,      // the same, started in the background and brought to the
                     // foreground (as `fg` does) once it stops for the terminal
};

struct ChildSetup {
    bool terminal = false;           // a pseudo-terminal is its controlling terminal
    Stream input = Stream::pipe;     // terminal only with `terminal`
    Stream output = Stream::pipe;
    Stream errors = Stream::pipe;
    Job job = Job::session_leader;   // with `terminal`
    bool controlling = true;         // with `terminal`: false leaves it a terminal on the streams
                                     // that name it, in a session with no controlling terminal
    unsigned short rows = 25, columns = 80;  // with `terminal`: the size it reports
    std::string input_file, output_file, errors_file;  // with Stream::file, opened by this process
    std::vector<std::string> environment;  // added to the child's, NAME=VALUE
    int user = -1;  // when >= 0 (this process being the superuser): runs as this
                    // user, with its group and no supplementary groups
    // Descriptors of this process handed to the child: `fd` becomes the
    // child's descriptor `at` (a connection as standard input and output, a
    // socket that a drop file names), in place of the streams above.
    struct Handed {
        int fd;
        int at;
    };
    std::vector<Handed> handed;
};

class ChildProcess {
public:
    enum class Input {
        pipe,     // standard input is a pipe, no controlling terminal
        terminal  // standard input is a pseudo-terminal, the controlling one
    };

    // Starts `args` (args[0] is the program's path).  Standard output and
    // standard error are pipes in both cases.
    ChildProcess(const std::vector<std::string>& args, Input input);
    ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to standard input: the pipe, or the terminal when input is the
    // terminal.  type() always writes to the terminal.
    void send(std::string_view bytes);
    void type(std::string_view bytes);
    // Writes `bytes` to the pipe to standard input as the child takes them,
    // while output is collected (by the waits below), then closes the pipe;
    // a child that stops reading loses the rest.  Not together with send().
    void feed(std::string bytes);
    // Closes the pipe to standard input.
    void close_input();
    // Closes both sides of the pseudo-terminal: the child's terminal is gone.
    void close_terminal();
    void signal(int signo);

    // Collects output until `done` holds or `timeout` passes; true if it held.
    bool collect_until(const std::function<bool()>& done, Milliseconds timeout = Milliseconds(10000));
    // Collects output for `time` (a gap between two pieces of input).
    void collect_for(Milliseconds time);
    // Collects output until the child has read everything typed at the
    // terminal (its input queue is empty); true if it did.
    bool wait_until_read(Milliseconds timeout = Milliseconds(10000));
    // Collects output until the child is stopped by job control; true if it was.
    bool wait_stopped(Milliseconds timeout = Milliseconds(10000));
    // Collects output until the child ends; kills it, and whatever it
    // started in its process group, after `timeout`.
    ChildEnd wait(Milliseconds timeout = Milliseconds(10000));
    bool ended() const { return ended_; }

    // The program itself (under a job-control parent, not the parent).
    pid_t pid() const { return program_; }
    // The terminal side of the pseudo-terminal, kept open by this process.
    int terminal_fd() const { return slave_; }
    // The terminal's modes as they were before the child started, and now.
    const struct termios& initial_modes() const { return initial_modes_; }
    struct termios modes_now() const;

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // What the child wrote to its terminal.
    const std::string& screen() const { return screen_; }

private:
    void start(const std::vector<std::string>& args, const ChildSetup& setup);
    void pump(int timeout_ms);
    void feed_some();
    void kill_all();

    GroupReaper reaper_;  // ends the child's groups even when this process is killed
    pid_t pid_ = -1;      // the child this process waits for
    pid_t program_ = -1;  // the program (the same, without a job-control parent)
    int input_ = -1;      // pipe to standard input
    std::string feed_;    // what feed() still has to write, from `fed_` on
    size_t fed_ = 0;
    bool input_is_terminal_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    struct termios initial_modes_ {};
    bool ended_ = false;
    ChildEnd end_;
    std::string out_, err_, screen_;
};

// The state of process `pid` as /proc shows it ('R' running, 'S' asleep,
// 'T' stopped, 'Z' ended but not yet reaped); '?' once it is gone.
char process_state(pid_t pid);

// The terminal modes that matter for the comparison of before and after.
bool same_modes(const struct termios& a, const struct termios& b);

// Waits for `child` to end (see ChildProcess::wait): how it ended and what
// it wrote.
ChildResult finish(ChildProcess& child, Milliseconds timeout = Milliseconds(10000));

}  // namespace lightbar::testing
