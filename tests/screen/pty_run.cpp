/*
 * Runs a program as a child and gathers what it writes, either over plain pipes or on a
 * pseudo-terminal whose output also feeds a screen model. In the terminal case start comes first
 * and opens the descriptors, and every later wait reads them through pump, so the program does not
 * stall on a full buffer while a test waits. A descriptor that reaches its end becomes -1, which
 * wait_exit takes as the sign that the program has let go of it.
 */
#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace lightbar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". Part milliseconds are
// cut off, so 0.4 ms left gives 0.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what `fd` has now into `into`; false at its end.
bool take(int& fd, std::string& into)
{
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    ::close(fd);
    fd = -1;
    return false;
}

// The pointers borrow the strings of `args`, which must outlive the result; execv needs the null
// at the end.
std::vector<char*> argv_of(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// An exit with 3 gives true and 3; death by SIGKILL gives false and 9, so `status` means nothing
// without `exited`.
void decode(int raw, bool& exited, int& status)
{
    exited = WIFEXITED(raw);
    status = exited ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& args, const std::string& input)
{
    ChildProcess child(args, ChildProcess::Input::pipe);
    child.send(input);
    child.close_input();
    ChildEnd end = child.wait();
    CommandResult result;
    result.exited = end.exited;
    result.status = end.exited ? end.exit_code : end.signal;
    result.out = child.out();
    result.err = child.err();
    return result;
}

PtyRun::~PtyRun()
{
    // Only a child not yet reaped is killed, since a reaped pid may belong to another process.
    if (pid_ > 0 && !exited_ && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_fd_, err_fd_})
        if (fd >= 0)
            ::close(fd);
}

bool PtyRun::start(const std::vector<std::string>& args, Stdout out_to)
{
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(screen_.rows());
    size.ws_col = static_cast<unsigned short>(screen_.columns());
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        return false;
    ::tcgetattr(slave_, &before_);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return false;
    std::vector<char*> argv = argv_of(args);
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(out_to == Stdout::terminal ? slave_ : out[1], 1);
        ::dup2(err[1], 2);
        // The child must drop its spare pipe ends, but descriptors 0 to 2 are the ones just set
        // up.
        for (int fd : {master_, slave_, out[0], out[1], err[0], err[1]})
            if (fd > 2)
                ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the write ends closed here, the child's exit is what brings these pipes to their end.
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The parent keeps the slave open: its mode can be read after the
    // program ends, and the master never reports a hang-up.
    return true;
}

void PtyRun::send(std::string_view bytes)
{
    // A write may take only part of the bytes, so the rest is sent in further rounds; an error
    // ends the sending silently.
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

void PtyRun::pause(int ms)
{
    // Keeps reading instead of sleeping, so the screen is current when the pause ends.
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until)
        pump(std::max(1, remaining_ms(until)));
}

void PtyRun::signal(int signo)
{
    if (pid_ > 0)
        ::kill(pid_, signo);
}

void PtyRun::pump(int timeout_ms)
{
    // poll skips entries whose descriptor is -1, so closed ones can stay in the array.
    struct pollfd fds[3] = {{master_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 3, timeout_ms) <= 0)
        return;
    if (master_ >= 0 && (fds[0].revents & POLLIN)) {
        std::string got;
        take(master_, got);
        sent_ += got;
        screen_.feed(got);
    }
    // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and take must then
    // read the end and close it.
    if (out_fd_ >= 0 && fds[1].revents)
        take(out_fd_, out_);
    if (err_fd_ >= 0 && fds[2].revents)
        take(err_fd_, err_);
}

bool PtyRun::wait_for(const std::function<bool(const VtermScreen&)>& done, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done(screen_)) {
        if (Clock::now() >= deadline)
            return false;
        pump(std::min(50, remaining_ms(deadline) + 1));
    }
    return true;
}

bool PtyRun::reap(bool wait)
{
    // waitpid can collect a child only once, so later calls answer from the stored result.
    if (exited_ || status_ >= 0)
        return true;
    int raw = 0;
    pid_t got = ::waitpid(pid_, &raw, wait ? 0 : WNOHANG);
    if (got != pid_)
        return false;
    decode(raw, exited_, status_);
    return true;
}

bool PtyRun::wait_exit(int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The program's pipes close when it ends; the pty's output is taken
    // until then and drained after.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (Clock::now() >= deadline)
            return false;
        pump(std::min(50, remaining_ms(deadline) + 1));
    }
    // The pipes can close shortly before the child can be reaped, hence the polling.
    while (!reap(false)) {
        if (Clock::now() >= deadline)
            return false;
        pump(10);
    }
    // Whatever the program wrote last is in the pty by now.
    for (;;) {
        // With the slave still open no end will show, so 20 ms without output counts as drained.
        struct pollfd fd = {master_, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN))
            break;
        std::string got;
        if (!take(master_, got))
            break;
        sent_ += got;
        screen_.feed(got);
    }
    return true;
}

struct termios PtyRun::mode_now() const
{
    struct termios mode {};
    ::tcgetattr(slave_, &mode);
    return mode;
}

}  // namespace lightbar::testing
