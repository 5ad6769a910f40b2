#include "serve/prepared_process.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "serve/messages.h"
#include "session/event_loop.h"
#include "terminal/outputs.h"

namespace lightbar::serve {

void PreparedProcess::run(const Configuration& config, const ListenerCallbacks& callbacks)
{
    std::string error;
    if (!signals::reset_after_fork(signals::Forked::afresh, error))
        ::_exit(1);
    caller_process_.close_inherited({control_});
    if (::getuid() == 0 || ::geteuid() == 0)
        ::_exit(1);
    // The session's connection until a caller comes: a socket of which
    // nothing is read before the first key poll, and to which nothing
    // goes (what the session sends is kept back until its caller comes).
    int stand_in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stand_in) != 0)
        ::_exit(1);
    ::close(stand_in[1]);
    NextCaller next = [this](Caller& caller, const Openings& openings, size_t& sent) {
        return next_caller(caller, openings, sent);
    };
    SessionEnd end = callbacks.session(stand_in[0], Caller{}, config, next);
    // Here only in a caller's process: the prepared one ends in next_caller.
    caller_process_.report_and_exit(end);
}

int PreparedProcess::next_caller(Caller& caller, const Openings& openings, size_t& sent)
{
    // Ready, with what each caller is sent first, in a file of its own
    // that the listener reads: it sends that as it takes a caller in.
    int paint = ::memfd_create("lightbar-opening", MFD_CLOEXEC);
    // The telnet caller's opening, after its length, then the web caller's.
    uint64_t telnet = openings.telnet.size();
    std::string file(reinterpret_cast<const char*>(&telnet), sizeof telnet);
    file.append(openings.telnet).append(openings.web);
    if (paint >= 0 && (terminal::write_fully(paint, file) != 0 || ::lseek(paint, 0, SEEK_SET) != 0)) {
        ::close(paint);
        paint = -1;
    }
    if (!send_message(control_, MessageType::ready, nullptr, 0, paint))
        ::_exit(1);
    if (paint >= 0)
        ::close(paint);
    // The prepared process waits in the session's own loop, inside its
    // first key poll: for the listener's messages (as its input), its
    // children's endings (a watch of SIGCHLD, in the console's place) and
    // an ending signal the session caught, before or now, which retires it.
    std::string error;
    if (!children_.open({SIGCHLD}, error) || signals::caught())
        retire_now();
    session::EventLoop loop;
    loop.watch_input(control_);
    loop.watch_console(children_.fd());
    loop.wake_on(signals::wake_fd(),
                 [] { return signals::caught() ? session::Verdict::end_run : session::Verdict::go_on; });
    for (;;) {
        session::EventLoop::Ready ready = loop.wait(std::nullopt);
        if (ready.ending || ready.failed)
            retire_now();
        if (ready.console)
            forward_endings();
        if (!ready.input)
            continue;
        // Every caller sent so far, one at a time: a caller's process
        // inherits no other caller's connection.
        for (;;) {
            Received received = receive_message(control_);
            if (received.result == Received::Result::closed)
                retire_now();
            if (received.result == Received::Result::none)
                break;
            CallBody call;
            if (received.type != MessageType::call || !body_of(received, call) || received.passed < 0) {
                if (received.passed >= 0)
                    ::close(received.passed);
                continue;
            }
            int connection = received.passed;
            call.address[sizeof call.address - 1] = '\0';
            pid_t pid = ::fork();
            if (pid == 0) {
                // The caller's own process.
                caller_process_.carry_on(control_);
                caller = Caller{call.address, call.port, call.node,
                                call.transport <= static_cast<uint8_t>(Transport::web)
                                    ? static_cast<Transport>(call.transport)
                                    : Transport::telnet,
                                call.from_balancer != 0, call.upgraded != 0};
                sent = call.sent;
                return connection;
            }
            ProcessBody answer{call.node, pid, pid > 0 ? 0 : errno};
            ::close(connection);
            if (!send_message(control_, pid > 0 ? MessageType::started : MessageType::not_started, answer))
                retire_now();
        }
    }
}

void PreparedProcess::forward_endings()
{
    while (children_.take() != 0) {
    }
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        ProcessBody ended{0, pid, status};
        send_message(control_, MessageType::ended, ended);
    }
}

void PreparedProcess::retire_now()
{
    forward_endings();
    ::_exit(0);
}

}  // namespace lightbar::serve
