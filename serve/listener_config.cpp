#include "serve/listener_state.h"

#include "terminal/outputs.h"

namespace lightbar::serve::detail {

// --- The configuration ----------------------------------------------------------

// The check's child: the one line that says why the bytes do not serve
// (none when they do) on `out`, and the exit status to match.
void Listener::run_check(int out, const std::string& bytes)
{
    close_inherited({out});
    std::string message = callbacks_.load(bytes).substr(0, CHECK_MESSAGE_BYTES);
    ::fcntl(out, F_SETFL, 0);
    (void)!::write(out, message.data(), message.size());
    ::_exit(message.empty() ? 0 : 1);
}

// Runs the check in a child and waits for it: at start, before any caller.
std::string Listener::check_now(const std::string& bytes)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::string("cannot check the configuration: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid == 0)
        run_check(out[1], bytes);
    ::close(out[1]);
    std::string message;
    terminal::read_fully(out[0], message);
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
        ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        run_check(out[1], check_bytes_);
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
    terminal::read_fully(check_pipe_, message);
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
