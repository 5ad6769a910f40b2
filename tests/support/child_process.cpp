/*
 * Runs a program on pipes, files or a pseudo-terminal, collects what it writes and tells how it
 * ended. start() makes the streams, forks, and has the child put them in place before exec; for
 * job control a process in between plays the shell and reports the program's pid through a pipe.
 * The parent's ends are non-blocking, and pump() is the one place that drains them and writes fed
 * input; sending and waiting both run it, so a child with a full output pipe can go on. Once
 * `ended_` is set, pid_ has been reaped and must not be signalled or waited for.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lightbar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps stray copies of the ends out of the program; a write end left open there
// would hold back end of file.
void make_pipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Setting -1 makes a second close harmless, even when the number has since been given to another
// descriptor.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The descriptors this process makes for one of the child's streams: a pipe
// (`ends`), or the file `path` opened (`ends[0]` for input, `ends[1]` for output).
void make_stream(Stream how, const std::string& path, bool output, int ends[2])
{
    if (how == Stream::pipe || how == Stream::unread)
        make_pipe(ends);
    if (how == Stream::unread)
        close_fd(ends[0]);  // before the child starts: its first write fails
    if (how != Stream::file)
        return;
    // Appending lets output and errors name the same file: each has its own offset, and without
    // O_APPEND they would overwrite each other.
    int flags = output ? O_WRONLY | O_CREAT | O_APPEND : O_RDONLY;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    // The same places as in a pipe, so start() takes in[0] and out[1] for either kind. The other
    // end stays -1.
    ends[output ? 1 : 0] = fd;
}

// The group of `user`, who must exist.
gid_t group_of(int user)
{
    const passwd* account = ::getpwuid(static_cast<uid_t>(user));
    if (!account)
        throw std::runtime_error("no user " + std::to_string(user));
    return account->pw_gid;
}

// Reads what is waiting on `fd` into `into`; closes `fd` at end of file.
void drain(int& fd, std::string& into)
{
    char buffer[4096];
    // Reads until nothing is waiting, which relies on the O_NONBLOCK set in start(); on a blocking
    // descriptor the last read would hang.
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            close_fd(fd);
        return;
    }
}

void write_all(int fd, std::string_view bytes, const std::function<void()>& meanwhile)
{
    while (!bytes.empty() && fd >= 0) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // The child may itself be stuck writing output nobody reads; `meanwhile` drains it so
            // that it can get back to its input.
            if (errno == EAGAIN) {
                meanwhile();
                continue;
            }
            return;  // the child has gone; what it did shows in its end
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Ends this process as `status` says the program ended, so that whoever
// waits for it sees the program's end.
[[noreturn]] void end_as(int status)
{
    // An exit status cannot say "killed by a signal", so this process dies of the same one. The
    // core limit is 0 so that it leaves no core file of its own. Should raise() return, the status
    // is 127.
    if (WIFSIGNALED(status)) {
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Gives the terminal's foreground to `group`; the caller need not be in it.
void foreground(int terminal, pid_t group)
{
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(terminal, group);
}

// The parent of the program, as a job-control shell is: the program gets
// a process group of its own, in the foreground or (`background`) not yet;
// a program stopped for the terminal is brought to the foreground and
// continued, as `fg` does.  Ends as the program ended.
[[noreturn]] void act_as_shell(int terminal, bool background, int report, const std::function<void()>& exec)
{
    pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        // Parent and child both set the group and the foreground, so it is done before the program
        // starts and before its pid is reported, whichever runs first.
        if (!background)
            foreground(terminal, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        exec();
    }
    ::setpgid(program, program);
    if (!background)
        foreground(terminal, program);
    (void)!::write(report, &program, sizeof program);
    ::close(report);
    for (;;) {
        int status = 0;
        if (::waitpid(program, &status, WUNTRACED) != program)
            ::_exit(127);
        if (WIFSTOPPED(status)) {
            int why = WSTOPSIG(status);
            // Only stops for using the terminal from the background are undone. After another,
            // such as SIGSTOP, the program stays stopped, where wait_stopped() can see it.
            if (why == SIGTTOU || why == SIGTTIN) {
                // The foreground comes before SIGCONT; the other way round, the program could
                // retry its read and be stopped again.
                foreground(terminal, program);
                ::kill(-program, SIGCONT);
            }
            continue;
        }
        end_as(status);
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, Input input)
{
    ChildSetup setup;
    setup.terminal = input == Input::terminal;
    setup.input = setup.terminal ? Stream::terminal : Stream::pipe;
    start(args, setup);
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup) { start(args, setup); }

void ChildProcess::start(const std::vector<std::string>& args, const ChildSetup& setup)
{
    // A child that has ended must not take this process with it on a write.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    make_stream(setup.input, setup.input_file, false, in);
    make_stream(setup.output, setup.output_file, true, out);
    make_stream(setup.errors, setup.errors_file, true, err);
    make_pipe(report);
    // Looked up before the fork, where a missing user can still be thrown to the caller.
    gid_t group = setup.user >= 0 ? group_of(setup.user) : 0;
    if (setup.terminal) {
        struct winsize size {};
        size.ws_row = setup.rows;
        size.ws_col = setup.columns;
        // This process keeps the slave side open too: modes_now() and wait_until_read() ask
        // through it, and the screen stays readable after the program ends.
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::tcgetattr(slave_, &initial_modes_);
    }

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    // These point into `args` and `environment`, which must not change before exec. args[0] is the
    // path itself, as execve searches no PATH.
    std::vector<char*> argv, envp;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    auto stream = [&](Stream how, int end, int target) {
        if (how == Stream::terminal)
            ::dup2(slave_, target);
        else if (how == Stream::closed)
            ::close(target);
        else
            ::dup2(end, target);
    };
    // An ignored signal stays ignored across exec, so SIGPIPE goes back to its default here.
    // Status 127 means the program could not be run.
    auto exec = [&] {
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    };

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::setsid();  // without a terminal: the program must not find one
        if (setup.terminal && setup.controlling)
            ::ioctl(slave_, TIOCSCTTY, 0);
        stream(setup.input, in[0], STDIN_FILENO);
        stream(setup.output, out[1], STDOUT_FILENO);
        stream(setup.errors, err[1], STDERR_FILENO);
        // dup2 onto the same number does nothing and would leave close-on-exec set, so in that
        // case the flag is cleared instead.
        for (const ChildSetup::Handed& handed : setup.handed) {
            if (handed.fd != handed.at)
                ::dup2(handed.fd, handed.at);  // the copy is open across exec
            else
                ::fcntl(handed.fd, F_SETFD, 0);
        }
        // The groups go first: after setuid the process may no longer change them. Status 126
        // tells this failure from a failed exec.
        if (setup.user >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
                                ::setuid(static_cast<uid_t>(setup.user)) != 0))
            ::_exit(126);
        // The process playing the shell never execs, so close-on-exec would not close these for
        // it.
        if (setup.terminal && setup.job != Job::session_leader) {
            ::close(master_);  // only the program and this process hold the terminal
            ::close(report[0]);
            act_as_shell(slave_, setup.job == Job::background, report[1], exec);
        }
        exec();
    }
    reaper_.add(pid_);
    // With its own copies of the write ends open, this process would never see end of file on the
    // output or on `report`.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    program_ = pid_;
    if (setup.terminal && setup.job != Job::session_leader) {
        pid_t program = -1;
        // Waits until the shell has reported or ended; if it ended first, the read comes up short
        // and program_ remains pid_.
        if (::read(report[0], &program, sizeof program) == sizeof program)
            reaper_.add(program_ = program);
    }
    close_fd(report[0]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    input_ = in[1];
    input_is_terminal_ = setup.input == Stream::terminal;
    for (int fd : {out_fd_, err_fd_, master_, input_})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (!ended_) {
        kill_all();
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(input_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(master_);
    close_fd(slave_);
}

void ChildProcess::send(std::string_view bytes)
{
    if (input_is_terminal_)
        type(bytes);
    else
        write_all(input_, bytes, [this] { pump(1); });
}

void ChildProcess::type(std::string_view bytes) { write_all(master_, bytes, [this] { pump(1); }); }

void ChildProcess::close_input() { close_fd(input_); }

void ChildProcess::feed(std::string bytes)
{
    feed_ = std::move(bytes);
    fed_ = 0;
    // pump() watches the input only while something is left to feed, so an empty feed has to close
    // it here for the program to see end of file.
    if (feed_.empty())
        close_fd(input_);
}

void ChildProcess::feed_some()
{
    ssize_t written = ::write(input_, feed_.data() + fed_, feed_.size() - fed_);
    if (written > 0)
        fed_ += static_cast<size_t>(written);
    // Closes when all is written or the reader has gone. Of 5 bytes with 3 taken, fed_ is 3, and
    // the next call writes 2 and closes.
    if ((written < 0 && errno != EAGAIN && errno != EINTR) || fed_ == feed_.size()) {
        close_fd(input_);
        feed_.clear();
        fed_ = 0;
    }
}

// The program, its job-control parent, and what either started in the
// child's process group (a program it runs in turn).
void ChildProcess::kill_all()
{
    // kill() with 0 would hit this process's own group, and with -1 every process it may signal.
    if (pid_ <= 0)
        return;
    // Under a shell the program has a group of its own, which the kill of pid_'s group does not
    // reach.
    if (program_ != pid_)
        ::kill(program_, SIGKILL);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it has not made its group yet
}

void ChildProcess::close_terminal()
{
    close_fd(master_);
    close_fd(slave_);
}

void ChildProcess::signal(int signo)
{
    if (!ended_)
        ::kill(program_, signo);
}

void ChildProcess::pump(int timeout_ms)
{
    struct pollfd watched[4];
    int* fds[3] = {&out_fd_, &err_fd_, &master_};
    std::string* into[3] = {&out_, &err_, &screen_};
    nfds_t count = 0;
    int which[4];
    // Closed streams are skipped, so `which` maps each poll slot back to its stream: with only
    // out_fd_ closed, slot 0 holds err_fd_ and which[0] is 1.
    for (int i = 0; i < 3; ++i) {
        if (*fds[i] < 0)
            continue;
        watched[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
    }
    constexpr int feeding = 3;
    if (input_ >= 0 && !feed_.empty()) {
        watched[count] = {input_, POLLOUT, 0};
        which[count++] = feeding;
    }
    // Sleeps for the given time, so that callers looping on pump() do not spin once everything is
    // closed.
    if (count == 0) {
        if (timeout_ms > 0)
            ::poll(nullptr, 0, timeout_ms);
        return;
    }
    if (::poll(watched, count, timeout_ms) <= 0)
        return;
    for (nfds_t k = 0; k < count; ++k) {
        if (watched[k].revents == 0)
            continue;
        int i = which[k];
        if (i == feeding) {
            feed_some();
            continue;
        }
        if (i == 2 && (watched[k].revents & POLLIN) == 0)
            continue;  // a pseudo-terminal whose other side is closed: nothing to read
        drain(*fds[i], *into[i]);
    }
}

bool ChildProcess::collect_until(const std::function<bool()>& done, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // At most 20 ms at a time, since done() may depend on things poll() does not report, such
        // as a process's state.
        pump(static_cast<int>(std::min<long>(left.count(), 20)));
    }
    return true;
}

void ChildProcess::collect_for(Milliseconds time)
{
    auto until = Clock::now() + time;
    // pump() returns as soon as output comes, so the time left is worked out anew on each round.
    for (;;) {
        auto left = std::chrono::duration_cast<Milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return;
        pump(static_cast<int>(left.count()));
    }
}

bool ChildProcess::wait_until_read(Milliseconds timeout)
{
    return collect_until(
        [&] {
            // Zero means the terminal's input queue is empty, not that the program has acted on
            // what it read. After close_terminal() the ioctl fails and the wait runs to its
            // timeout.
            int queued = 0;
            return ::ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
        },
        timeout);
}

bool ChildProcess::wait_stopped(Milliseconds timeout)
{
    return collect_until([&] { return process_state(program_) == 'T'; }, timeout);
}

ChildEnd ChildProcess::wait(Milliseconds timeout)
{
    if (ended_)
        return end_;
    auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        // Does not block, so output is still drained between checks; a child stuck on a full pipe
        // would never end.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (Clock::now() > deadline) {
            kill_all();
            ::waitpid(pid_, &status, 0);
            end_.timed_out = true;
            break;
        }
        pump(10);
    }
    ended_ = true;
    // What is still in the pipes and the terminal.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        // A stream that closes becomes -1 and changes the sum: 5 + 6 is 11, then 5 - 1 is 4. An
        // unchanged sum after the deadline ends the loop, as a process left behind may hold a pipe
        // open.
        int before = out_fd_ + err_fd_;
        pump(100);
        if (out_fd_ + err_fd_ == before && Clock::now() > deadline)
            break;
    }
    // The slave side held here means no end of file comes, so what is waiting is taken once
    // without blocking.
    if (master_ >= 0)
        pump(0);
    if (WIFEXITED(status)) {
        end_.exited = true;
        end_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end_.signal = WTERMSIG(status);
    }
    return end_;
}

struct termios ChildProcess::modes_now() const
{
    struct termios modes {};
    ::tcgetattr(slave_, &modes);
    return modes;
}

char process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t after_name = line.rfind(')');  // the name may hold spaces and parentheses
    // The state follows the last parenthesis and a space: "12 (a) b) S 1" gives S. A process that
    // is gone leaves the line empty and gives '?'.
    return after_name != std::string::npos && line.size() > after_name + 2 ? line[after_name + 2] : '?';
}

bool same_modes(const struct termios& a, const struct termios& b)
{
    // Compared field by field, since a memcmp of the whole would take in padding; the separate
    // speed fields are left out.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

ChildResult finish(ChildProcess& child, Milliseconds timeout)
{
    // Has to come before out() and err() are read, as wait() collects the last of the output.
    ChildEnd end = child.wait(timeout);
    ChildResult result;
    result.exited = end.exited;
    result.status = end.exit_code;
    result.signal = end.signal;
    result.timed_out = end.timed_out;
    result.out = child.out();
    result.err = child.err();
    return result;
}

}  // namespace lightbar::testing
