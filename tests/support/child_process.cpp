#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lightbar::testing {
namespace {

void make_pipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads what is waiting on `fd` into `into`; closes `fd` at end of file.
void drain(int& fd, std::string& into)
{
    char buffer[4096];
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

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, Input input)
{
    // A child that has ended must not take this process with it on a write.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2], err[2];
    make_pipe(out);
    make_pipe(err);
    if (input == Input::pipe) {
        make_pipe(in);
    } else {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::tcgetattr(slave_, &initial_modes_);
    }

    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (input == Input::pipe) {
            ::setsid();  // no controlling terminal: the program must not find one
            ::dup2(in[0], STDIN_FILENO);
        } else {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    close_fd(out[1]);
    close_fd(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (input == Input::pipe) {
        close_fd(in[0]);
        input_ = in[1];
    } else {
        input_ = master_;
    }
    for (int fd : {out_fd_, err_fd_, master_})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (input_ != master_)
        close_fd(input_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(master_);
    close_fd(slave_);
}

void ChildProcess::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(input_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pump(1);
                continue;
            }
            return;  // the child has gone; what it did shows in its end
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void ChildProcess::close_input()
{
    if (input_ != master_)
        close_fd(input_);
}

void ChildProcess::close_terminal()
{
    if (input_ == master_)
        input_ = -1;
    close_fd(master_);
    close_fd(slave_);
}

void ChildProcess::pump(int timeout_ms)
{
    struct pollfd watched[3];
    int* fds[3] = {&out_fd_, &err_fd_, &master_};
    std::string* into[3] = {&out_, &err_, &screen_};
    nfds_t count = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
        if (*fds[i] < 0)
            continue;
        watched[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
    }
    if (count == 0) {
        if (timeout_ms > 0)
            ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    if (::poll(watched, count, timeout_ms) <= 0)
        return;
    for (nfds_t k = 0; k < count; ++k) {
        if (watched[k].revents == 0)
            continue;
        int i = which[k];
        if (i == 2 && (watched[k].revents & POLLIN) == 0)
            continue;  // a pseudo-terminal whose other side is closed: nothing to read
        drain(*fds[i], *into[i]);
    }
}

bool ChildProcess::collect_until(const std::function<bool()>& done, Milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pump(static_cast<int>(std::min<long>(left.count(), 20)));
    }
    return true;
}

ChildEnd ChildProcess::wait(Milliseconds timeout)
{
    if (ended_)
        return end_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            end_.timed_out = true;
            break;
        }
        pump(10);
    }
    ended_ = true;
    // What is still in the pipes and the terminal.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        int before = out_fd_ + err_fd_;
        pump(100);
        if (out_fd_ + err_fd_ == before && std::chrono::steady_clock::now() > deadline)
            break;
    }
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

bool same_modes(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace lightbar::testing
