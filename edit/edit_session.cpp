/*
 * Runs the loop that reads bytes, turns them into keys, hands these to the editor and draws the
 * frame that results. run_session() picks one of two loops: a scripted one that reads a descriptor
 * to its end, and one on the terminal that also waits for signals and for a held Esc to time out.
 * Both send their frames through Drawing, which copies them to the picture, the screen file and
 * the terminal. Once the terminal has been entered, it is restored before a message is printed or
 * the process ends.
 */
#include "edit/edit_session.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "run/exit_status.h"
#include "screenmodel/screen_model.h"
#include "screenmodel/terminal_fit.h"
#include "session/event_loop.h"
#include "session/pacing.h"
#include "signals/signals.h"
#include "terminal/outputs.h"
#include "terminal/terminal.h"

namespace lightbar::edit {
namespace {

screenmodel::CellSize size_of(int fd)
{
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_col, size.ws_row};
}

class Drawing {
public:
    Drawing(const SessionSetup& setup, int terminal_fd) : setup_(setup), terminal_fd_(terminal_fd) {}

    void send(const std::string& bytes)
    {
        if (setup_.picture)
            setup_.picture->feed(bytes);
        // An output whose write has failed gets no more bytes, while the others go on receiving
        // frames.
        if (setup_.screen_fd >= 0 && !screen_error_)
            screen_error_ = terminal::write_fully(setup_.screen_fd, bytes);
        if (terminal_fd_ >= 0 && !terminal_error_)
            terminal_error_ = terminal::write_fully(terminal_fd_, bytes);
    }
    bool failed() const { return screen_error_ || terminal_error_; }
    int rows() const
    {
        // Without a terminal the frame is laid out for the model's own rows. A terminal is asked
        // each time, so a resize counts from the next frame on.
        if (terminal_fd_ < 0)
            return screenmodel::SCREEN_ROWS;
        return size_of(terminal_fd_).rows;
    }

private:
    // Held by reference: the setup has to outlive the Drawing.
    const SessionSetup& setup_;
    int terminal_fd_;
    int screen_error_ = 0;
    int terminal_error_ = 0;
};

int ended_by_keys(const Editor& editor, const SessionSetup& setup)
{
    // The exit status is the same with nothing to lose; only the message depends on unsaved
    // changes.
    if (editor.modified())
        setup.complain("the keys ended before q: the unsaved changes are lost");
    return EXIT_HUNG_UP;
}

int quit_status(const Editor& editor) { return editor.save_failed() ? EXIT_FAILED : EXIT_SUCCESS; }

int scripted(Editor& editor, const SessionSetup& setup)
{
    Drawing drawing(setup, -1);
    drawing.send(editor.frame(drawing.rows()));
    KeyReader reader;
    std::vector<Key> keys;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(setup.keys_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setup.complain(std::string("the keys: ") + std::strerror(errno));
            return EXIT_FAILED;
        }
        keys.clear();
        // At the end of input an Esc still held becomes a key, which is handled below before the
        // session ends.
        if (got == 0)
            reader.flush(keys);
        for (ssize_t i = 0; i < got; ++i)
            reader.feed(static_cast<unsigned char>(buffer[i]), keys);
        for (const Key& key : keys) {
            Editor::Step step = editor.handle(key);
            if (step == Editor::Step::quit)
                return quit_status(editor);
            // One frame for each key, so what is drawn does not depend on how the bytes were split
            // between reads.
            drawing.send(editor.frame(drawing.rows()));
        }
        if (got == 0)
            return ended_by_keys(editor, setup);
    }
}

[[noreturn]] void end_by_signal(terminal::Terminal& terminal)
{
    // die_of() does not return, so the terminal's destructor would not run: it has to be restored
    // here.
    terminal.restore();
    signals::die_of(signals::caught());
}

int on_terminal(Editor& editor, const SessionSetup& setup)
{
    terminal::Terminal terminal;
    std::string error;
    if (!terminal.open(error)) {
        setup.complain(error);
        return EXIT_FAILED;
    }
    // The size is checked before enter(), so that a complaint appears on the user's ordinary
    // screen.
    screenmodel::CellSize size = size_of(terminal.fd());
    std::string problem =
        screenmodel::terminal_fit_problem({screenmodel::SCREEN_COLUMNS, screenmodel::SCREEN_ROWS}, size);
    if (!problem.empty()) {
        setup.complain(problem);
        return EXIT_FAILED;
    }
    terminal::TerminalOptions options;
    options.hide_cursor = false;  // the cursor marks the selected item
    if (!terminal.enter(options, error)) {
        setup.complain(error);
        return EXIT_FAILED;
    }
    Drawing drawing(setup, terminal.fd());
    session::EventLoop loop;
    loop.watch_input(terminal.fd());
    loop.wake_on(signals::wake_fd(), [&] {
        return terminal.attend([&] {
            std::string frame = editor.frame(drawing.rows());
            // This frame is handed to attend() and does not pass through `drawing`, so the screen
            // file gets its copy here.
            if (setup.screen_fd >= 0)
                terminal::write_fully(setup.screen_fd, frame);
            return frame;
        });
    });
    drawing.send(editor.frame(drawing.rows()));
    KeyReader reader;
    std::vector<Key> keys;
    char buffer[4096];
    for (;;) {
        std::optional<session::Clock::time_point> deadline;
        // Only a held Esc or part of a sequence sets a deadline; otherwise the wait has no time
        // limit.
        if (reader.holding())
            deadline = session::Clock::now() + session::ESC_WAIT;
        session::EventLoop::Ready ready = loop.wait(deadline);
        if (ready.ending)
            end_by_signal(terminal);
        keys.clear();
        bool gone = false;
        if (ready.failed) {
            gone = true;
        } else if (ready.input) {
            ssize_t got = ::read(terminal.fd(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            gone = got <= 0;
            for (ssize_t i = 0; i < got; ++i)
                reader.feed(static_cast<unsigned char>(buffer[i]), keys);
        } else {
            reader.flush(keys);  // the Esc waited long enough: a key of its own
        }
        if (gone) {
            // The ordinary screen comes back first, or the complaint would be written over the
            // alternate one.
            terminal.restore();
            return ended_by_keys(editor, setup);
        }
        for (const Key& key : keys) {
            if (editor.handle(key) == Editor::Step::quit) {
                terminal.restore();
                return quit_status(editor);
            }
        }
        // All keys of one read share a frame, unlike in scripted(), so states passed through on
        // the way are not drawn.
        if (!keys.empty())
            drawing.send(editor.frame(drawing.rows()));
        // Catches a signal that came while the keys were handled or the frame was drawn.
        if (signals::caught())
            end_by_signal(terminal);
    }
}

}  // namespace

int run_session(Editor& editor, const SessionSetup& setup)
{
    if (setup.keys_fd >= 0)
        return scripted(editor, setup);
    return on_terminal(editor, setup);
}

}  // namespace lightbar::edit
