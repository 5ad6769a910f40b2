/*
 * Starts a program with fork and execv, connects its standard streams, and gathers what it writes
 * to standard error and the console. The constructor launches the child; collect_until and wait
 * both run pump, which passes waiting bytes through drain into err_ and console_. Call wait when
 * the exit status matters, because the destructor kills a child that was not waited for. Peer runs
 * its own deadline loop for the far end of a connection, and the free functions supply sockets and
 * ports.
 */
#include "tests/remote/served_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lightbar::testing {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int left_ms(Clock::time_point deadline)
{
    // The cast drops fractions, so 0.4 ms left gives 0 and the caller's loop polls without waiting
    // until the deadline passes. A past deadline also gives 0, since poll takes a negative timeout
    // as no limit.
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what waits on `fd` into `into`; closes `fd` at its end.
void drain(int& fd, std::string& into)
{
    char buffer[4096];
    // Relies on O_NONBLOCK: on a blocking descriptor the read after the last byte would hang.
    // EAGAIN ends the loop with fd still open.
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

ServedChild::ServedChild(const ServedSetup& setup)
{
    ::signal(SIGPIPE, SIG_IGN);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // The modes are read before the fork, so before_ holds the terminal as it was before the
    // program could change it.
    if (setup.console) {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::tcgetattr(slave_, &before_);
    }
    // The pointers refer into setup.args, and execv needs the null pointer after the last one.
    std::vector<char*> argv;
    for (const std::string& arg : setup.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // setsid comes first because only a session leader can take a controlling terminal with
    // TIOCSCTTY. SIGPIPE goes back to its default because an ignored signal stays ignored across
    // execv. A failed execv shows up in wait as exit code 127.
    if (pid_ == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (setup.console) {
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            ::dup2(slave_, STDOUT_FILENO);
        } else {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        // Comes after the console's dup2 calls so that the socket wins when both are set; the
        // pseudo-terminal is still the controlling terminal then.
        if (setup.stdio_socket >= 0) {
            ::dup2(setup.stdio_socket, STDIN_FILENO);
            ::dup2(setup.stdio_socket, STDOUT_FILENO);
        }
        if (setup.inherited >= 0 && setup.inherited != setup.inherited_at)
            ::dup2(setup.inherited, setup.inherited_at);  // dup2 clears close-on-exec
        else if (setup.inherited >= 0)
            ::fcntl(setup.inherited, F_SETFD, 0);  // already in place: only open it to the program
        ::dup2(err[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    // With the write end closed here, reading meets end of file once the child, and whatever it
    // started, has closed standard error.
    err_fd_ = err[0];
    for (int fd : {err_fd_, master_})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ServedChild::~ServedChild()
{
    // Once wait has reaped the child, its number may belong to another process, so it is signalled
    // only while ended_ is false.
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(err_fd_);
    close_fd(master_);
    close_fd(slave_);
}

void ServedChild::type(std::string_view bytes)
{
    // A write may take only part of the text: 2 bytes of 5 leave the last 3 for the next round.
    while (!bytes.empty()) {
        ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void ServedChild::pump(int timeout_ms)
{
    struct pollfd watched[2];
    int* fds[2] = {&err_fd_, &master_};
    std::string* into[2] = {&err_, &console_};
    // Closed descriptors are left out, so `which` maps a poll slot back to its source: with
    // err_fd_ closed, slot 0 is the console and which[0] is 1.
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0)
            continue;
        watched[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
    }
    if (count == 0 || ::poll(watched, count, timeout_ms) <= 0)
        return;
    // An empty pipe whose writers are gone reports POLLHUP without POLLIN. Closing it here lets
    // the last loop in wait end before its time limit.
    for (nfds_t k = 0; k < count; ++k)
        if (watched[k].revents & POLLIN)
            drain(*fds[which[k]], *into[which[k]]);
        else if (watched[k].revents != 0 && which[k] == 0)
            close_fd(err_fd_);
}

bool ServedChild::collect_until(const std::function<bool()>& done, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        // Slices of at most 20 ms let `done` be asked again even when no output arrives.
        pump(std::min(left_ms(deadline), 20));
    }
    return true;
}

ServedEnd ServedChild::wait(Milliseconds timeout)
{
    if (ended_)
        return end_;
    auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            break;
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            end_.timed_out = true;
            break;
        }
        // Emptying the pipe while waiting keeps the child from blocking on a full one and never
        // exiting.
        pump(10);
    }
    ended_ = true;
    // The child's last output may still be in the pipe, and a process it started may hold the pipe
    // open, so this wait is bounded: with a timeout of 10000 ms it gives up 11000 ms after the
    // call began.
    while (err_fd_ >= 0 && Clock::now() < deadline + Milliseconds(1000))
        pump(50);
    // One pass has to do: slave_ is still open in this process, so the master gives no end of file
    // to wait for.
    if (master_ >= 0)
        pump(0);
    end_.exited = WIFEXITED(status);
    // A child ended by a signal, such as the SIGKILL above, has no exit code and gets -1.
    end_.exit_code = end_.exited ? WEXITSTATUS(status) : -1;
    return end_;
}

Peer::~Peer() { close(); }

void Peer::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // After an early close, the -1 keeps the destructor from closing again and makes send and
    // read_until stop at once.
    fd_ = -1;
}

void Peer::send(std::string_view bytes)
{
    while (!bytes.empty() && fd_ >= 0) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());  // SIGPIPE is ignored
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

bool Peer::read_until(const std::function<bool(const std::string&)>& done, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    // received_ grows over the whole life of the Peer, so `done` also sees text from earlier calls
    // and may hold before anything is read.
    while (!done(received_)) {
        if (eof_ || fd_ < 0 || Clock::now() >= deadline)
            return false;
        struct pollfd watched = {fd_, POLLIN, 0};
        if (::poll(&watched, 1, left_ms(deadline)) <= 0)
            continue;
        char buffer[65536];
        // Errors other than EINTR and EAGAIN count as the end too, such as the EIO that a Linux
        // pseudo-terminal master gives once the other side is closed.
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count > 0)
            received_.append(buffer, static_cast<size_t>(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            eof_ = true;
    }
    return true;
}

bool Peer::read_to_end(Milliseconds timeout)
{
    // The condition ignores the text and watches eof_, which read_until itself sets when a read
    // finds the end.
    read_until([this](const std::string&) { return eof_; }, timeout);
    return eof_;
}

void socket_pair(int fds[2], int buffer)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    if (buffer > 0)
        for (int i = 0; i < 2; ++i) {
            ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            ::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
}

int connect_loopback(int port, Milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Tries at least once, even with a zero timeout, and takes a new socket each time because
    // POSIX leaves a socket's state unspecified after a failed connect. The caller owns the
    // descriptor returned.
    do {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        struct pollfd none {};
        ::poll(&none, 0, 10);  // the listener is still starting: try again shortly
    } while (Clock::now() < deadline);
    return -1;
}

int free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 here, which asks the kernel to pick a free port; getsockname then writes
    // its choice into address.
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace lightbar::testing
