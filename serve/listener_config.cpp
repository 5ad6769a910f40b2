#include "serve/listener_state.h"

namespace lightbar::serve::detail {

// --- The configuration ----------------------------------------------------------

// Runs the check in a child and waits for it: at start, before any caller.
std::string Listener::check_now(const std::string& bytes)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::string("cannot check the configuration: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        for (int fd : listening_)
            ::close(fd);
        std::string message = callbacks_.load(bytes).substr(0, CHECK_MESSAGE_BYTES);
        ssize_t ignored = ::write(out[1], message.data(), message.size());
        (void)ignored;
        ::_exit(message.empty() ? 0 : 1);
    }
    ::close(out[1]);
    std::string message;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            message.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return std::string("cannot check the configuration: ") + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return "the configuration does not serve: " +
           screenmodel::terminal_safe(message.empty() ? "its check ended without a word" : message);
}

void Listener::reread()
{
    if (check_pid_ > 0) {
        reread_again_ = true;
        return;
    }
    std::string bytes, error;
    if (!callbacks_.prepare(bytes, error)) {
        log("configuration not read again, the one before kept: " + screenmodel::terminal_safe(error));
        return;
    }
    start_check(std::move(bytes));
}

void Listener::start_check(std::string bytes)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) {
        log(std::string("configuration not checked, the one before kept: ") + std::strerror(errno));
        return;
    }
    check_bytes_ = std::move(bytes);
    pid_t pid = ::fork();
    if (pid == 0) {
        close_inherited({out[1]});
        ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        std::string message = callbacks_.load(check_bytes_).substr(0, CHECK_MESSAGE_BYTES);
        ::fcntl(out[1], F_SETFL, 0);
        ssize_t ignored = ::write(out[1], message.data(), message.size());
        (void)ignored;
        ::_exit(message.empty() ? 0 : 1);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        log(std::string("configuration not checked, the one before kept: ") + std::strerror(errno));
        return;
    }
    check_pid_ = pid;
    check_pipe_ = out[0];
}

void Listener::finish_check(int status)
{
    // The child has ended, so all it wrote (less than a pipe holds) is there.
    std::string message;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(check_pipe_, buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<size_t>(n));
    ::close(check_pipe_);
    check_pipe_ = -1;
    check_pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        config_ = std::move(check_bytes_);
        log("configuration read again for the callers to come");
        // The prepared session is of the configuration before.
        if (current_prepared_ >= 0)
            retire_prepared(current_prepared_);
        prepared_restarts_ = 0;
        start_prepared();
    } else {
        log("configuration refused, the one before kept: " +
            screenmodel::terminal_safe(message.empty() ? "its check ended without a word" : message));
    }
    check_bytes_.clear();
    if (reread_again_ && terms_ == 0) {
        reread_again_ = false;
        reread();
    }
}

}  // namespace lightbar::serve::detail
