/*
 * Runs a child process and keeps an emulated screen in step with what it writes to its terminal.
 * start() has to come first, because resizing, pausing and waiting go through the child it
 * creates. The waits render what they collect, so the screen is current when they return.
 */
#include "pty_run.h"

#include <sys/ioctl.h>

namespace lightbar::testing {

ChildResult run_command(const std::vector<std::string>& args, const std::string& input)
{
    ChildProcess child(args, ChildProcess::Input::pipe);
    child.send(input);
    child.close_input();
    return finish(child);
}

bool PtyRun::start(const std::vector<std::string>& args, Stdout out)
{
    ChildSetup setup;
    setup.input = Stream::terminal;
    setup.output = out == Stdout::terminal ? Stream::terminal : Stream::pipe;
    return start(args, setup);
}

bool PtyRun::start(const std::vector<std::string>& args, ChildSetup setup)
{
    setup.terminal = true;
    child_ = std::make_unique<ChildProcess>(args, setup);
    return child_->pid() > 0;
}

void PtyRun::render()
{
    // rendered_ counts the bytes already fed: with 100 rendered and 130 held, only the last 30 go
    // in. Feeding a sequence twice would repeat its effect.
    const std::string& sent = child_->screen();
    screen_.feed(std::string_view(sent).substr(rendered_));
    rendered_ = sent.size();
}

void PtyRun::resize(unsigned short rows, unsigned short columns)
{
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = columns;
    ::ioctl(child_->terminal_fd(), TIOCSWINSZ, &size);
}

void PtyRun::pause(int ms)
{
    child_->collect_for(Milliseconds(ms));
    render();
}

bool PtyRun::wait_for(const std::function<bool(const VtermScreen&)>& done, int timeout_ms)
{
    return child_->collect_until(
        [&] {
            render();
            return done(screen_);
        },
        Milliseconds(timeout_ms));
}

bool PtyRun::wait_stopped(int timeout_ms)
{
    bool stopped = child_->wait_stopped(Milliseconds(timeout_ms));
    render();
    return stopped;
}

bool PtyRun::wait_exit(int timeout_ms)
{
    end_ = child_->wait(Milliseconds(timeout_ms));
    // After a timeout ended_ is false, so status() gives -1.
    ended_ = !end_.timed_out;
    render();
    return ended_;
}

}  // namespace lightbar::testing
