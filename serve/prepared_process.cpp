// The prepared process itself: a child of the listener that runs the
// session up to the menu's first key poll, with what the session sends kept
// back, then waits there.  It hands the listener that first paint once;
// for each caller the listener sends it, it forks the caller's process,
// which returns into the session with the caller's connection, and tells
// the listener the process it started; since those processes are its
// children, it passes their endings on.  It ends when the listener closes
// its side (or a signal asks), leaving the calls on to the listener.
#include "serve/listener_state.h"

#include <sys/mman.h>

#include "terminal/outputs.h"

namespace lightbar::serve::detail {

void Listener::run_prepared(int control)
{
    close_inherited({control});
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    session::signals::default_broken_pipe();
    if (::getuid() == 0 || ::geteuid() == 0)
        ::_exit(1);
    control_ = control;
    // Its callers' processes are its children: their endings are read from
    // a descriptor, among the callers that come.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, nullptr);
    children_ = ::signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
    // The session's connection until a caller comes: a socket of which
    // nothing is read before the first key poll, and to which nothing
    // goes (what the session sends is kept back until its caller comes).
    int stand_in[2];
    if (children_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stand_in) != 0)
        ::_exit(1);
    ::close(stand_in[1]);
    NextCaller next = [this](Caller& caller, std::string_view opening, size_t& sent) {
        return next_caller(caller, opening, sent);
    };
    SessionEnd end = callbacks_.session(stand_in[0], Caller{}, config_, next);
    // Here only in a caller's process: the prepared one ends in next_caller.
    report_and_exit(end);
}

int Listener::next_caller(Caller& caller, std::string_view opening, size_t& sent)
{
    // Ready, with what each caller is sent first, in a file of its own
    // that the listener reads: it sends that as it takes a caller in.
    PreparedMessage ready{};
    ready.kind = PreparedMessage::ready;
    int paint = ::memfd_create("lightbar-opening", MFD_CLOEXEC);
    if (paint >= 0 && (terminal::write_fully(paint, opening) != 0 || ::lseek(paint, 0, SEEK_SET) != 0)) {
        ::close(paint);
        paint = -1;
    }
    if (!send_message(control_, ready, paint))
        ::_exit(1);
    if (paint >= 0)
        ::close(paint);
    int wake = session::signals::wake_fd();
    for (;;) {
        struct pollfd watched[3] = {{control_, POLLIN, 0}, {children_, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(watched, wake >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            retire_now();
        }
        if (watched[1].revents)
            forward_endings();
        if (wake >= 0 && watched[2].revents) {
            char drained[64];
            while (::read(wake, drained, sizeof drained) > 0) {
            }
            if (session::signals::caught())
                retire_now();
        }
        if (!watched[0].revents)
            continue;
        // Every caller sent so far, one at a time: a caller's process
        // inherits no other caller's connection.
        for (;;) {
            PreparedMessage message;
            int connection;
            int got = receive_message(control_, message, connection);
            if (got == 0)
                retire_now();
            if (got < 0)
                break;
            if (connection < 0 || message.kind != PreparedMessage::call)
                continue;
            message.address[sizeof message.address - 1] = '\0';
            pid_t pid = ::fork();
            if (pid == 0) {
                // The caller's own process.
                ::close(control_);
                ::close(children_);
                ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
                caller = Caller{message.address, message.port, message.node};
                if (message.refused || (!message.header_checked && names_another_caller(connection))) {
                    SessionEnd end;
                    end.ending = Ending::refused;
                    report_and_exit(end);
                }
                sent = message.sent;
                return connection;
            }
            PreparedMessage answer{};
            answer.kind = pid > 0 ? PreparedMessage::started : PreparedMessage::not_started;
            answer.node = message.node;
            answer.pid = pid;
            answer.status = pid > 0 ? 0 : errno;
            ::close(connection);
            if (!send_message(control_, answer))
                retire_now();
        }
    }
}

void Listener::forward_endings()
{
    signalfd_siginfo info;
    while (::read(children_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        PreparedMessage ended{};
        ended.kind = PreparedMessage::ended;
        ended.pid = pid;
        ended.status = status;
        send_message(control_, ended);
    }
}

void Listener::retire_now()
{
    forward_endings();
    ::_exit(0);
}

}  // namespace lightbar::serve::detail
