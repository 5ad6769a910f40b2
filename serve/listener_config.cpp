// The listener's configuration: read and parsed once for each generation
// (at start, at each SIGHUP), checked in a child, then handed as it is to
// the calls to come and to a prepared process of its own.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "screenmodel/safe_text.h"
#include "serve/caller_process.h"
#include "serve/listener_process.h"
#include "terminal/outputs.h"

namespace lightbar::serve {

void Listener::reread()
{
    if (check_pid_ > 0) {
        reread_again_ = true;
        return;
    }
    Configuration config;
    std::string error;
    if (!callbacks_.prepare(config, error)) {
        log("configuration not read again, the one before kept: " + screenmodel::terminal_safe(error));
        return;
    }
    start_check(std::move(config));
}

// Starts the check of `config` in a child; its verdict comes through the
// loop.  A check that cannot start is logged (at start: the verdict).
void Listener::start_check(Configuration config)
{
    int out[2];
    pid_t pid = -1;
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0) {
        checking_ = std::move(config);
        pid = ::fork();
        if (pid == 0)
            run_check(out[1], checking_, callbacks_);
        ::close(out[1]);
        if (pid < 0)
            ::close(out[0]);
    }
    if (pid < 0) {
        std::string why = std::strerror(errno);
        if (check_at_start_)
            verdict_ = "cannot check the configuration: " + why;
        else
            log("configuration not checked, the one before kept: " + why);
        return;
    }
    check_pid_ = pid;
    check_pipe_ = out[0];
    verdict_.clear();
    watch(check_pipe_, EPOLLIN, Tag::verdict);
}

void Listener::finish_check(int status)
{
    // The child has ended: all it wrote is in the pipe, or read already.
    std::string rest;
    terminal::read_fully(check_pipe_, rest);
    verdict_ += rest;
    unwatch(check_pipe_);
    ::close(check_pipe_);
    check_pipe_ = -1;
    check_pid_ = -1;
    std::string why;
    bool said = parse_message(verdict_, MessageType::verdict, why);
    bool serves = WIFEXITED(status) && WEXITSTATUS(status) == 0 && said && why.empty();
    if (!said || why.empty())
        why = "its check ended without a word";
    bool at_start = check_at_start_;
    if (serves) {
        config_ = std::move(checking_);
        check_at_start_ = false;
        if (!at_start)
            log("configuration read again for the callers to come");
        // The prepared session is of the configuration before.
        if (current_prepared_ >= 0)
            retire_prepared(current_prepared_);
        prepared_restarts_ = 0;
        start_prepared();
        if (at_start) {
            prepare_deadline_ = Clock::now() + PREPARE_TIME;
            if (current_prepared_ < 0)
                open_doors();
        }
    } else if (at_start) {
        verdict_ = "the configuration does not serve: " + screenmodel::terminal_safe(why);
        return;  // the loop ends with it
    } else {
        log("configuration refused, the one before kept: " + screenmodel::terminal_safe(why));
    }
    checking_ = {};
    if (reread_again_ && terms_ == 0) {
        reread_again_ = false;
        reread();
    }
}

}  // namespace lightbar::serve
