/*
 * Runs in freshly forked children: it resets the signals, drops inherited descriptors, does the
 * child's one job and sends the outcome as a single message. The paths that end the process use
 * _exit, so exit handlers and unflushed stdio buffers copied from the parent do not run a second
 * time.
 */
#include "serve/caller_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "serve/messages.h"
#include "signals/signals.h"
#include "terminal/outputs.h"

namespace lightbar::serve {

void CallerProcess::close_inherited(std::initializer_list<int> keep) const
{
    std::vector<int> kept(keep);
    kept.push_back(reports_);
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    // Closes the gaps between the kept descriptors in ascending order. Keeping 5 and 9 closes 3 to
    // 4, 6 to 8, then everything from 10 up; a duplicate or a number below the current start is
    // skipped.
    for (int fd : kept) {
        if (fd < static_cast<int>(from))
            continue;
        if (fd > static_cast<int>(from))
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
}

void CallerProcess::run(int connection, const Caller& caller, const Configuration& config,
                        const ListenerCallbacks& callbacks) const
{
    std::string error;
    signals::reset_after_fork(signals::Forked::afresh, error);
    close_inherited({connection});
    // This result stands, and is reported, when the real or effective user is root: the session
    // starts only if neither is.
    SessionEnd end{Ending::failed, "", ""};
    if (::getuid() != 0 && ::geteuid() != 0)
        end = callbacks.session(connection, caller, config, {});
    report_and_exit(end);
}

void CallerProcess::carry_on(int control) const
{
    std::string error;
    signals::reset_after_fork(signals::Forked::same_run, error);
    ::close(control);
}

void run_check(int out, const Configuration& config, const ListenerCallbacks& callbacks)
{
    std::string error;
    signals::reset_after_fork(signals::Forked::afresh, error);
    // Passing the verdict's descriptor as the reports' socket is what keeps it open here.
    CallerProcess(out).close_inherited({});
    std::string why = callbacks.load(config).substr(0, VERDICT_BYTES);
    ::fcntl(out, F_SETFL, 0);
    // The status flags were just cleared, O_NONBLOCK with them, so a full descriptor makes the
    // write wait. An empty verdict is sent too.
    terminal::write_fully(out, message_bytes(MessageType::verdict, why));
    ::_exit(why.empty() ? 0 : 1);
}

void CallerProcess::report_and_exit(const SessionEnd& end) const
{
    ReportBody report{};
    report.pid = ::getpid();
    report.ending = static_cast<uint8_t>(end.ending);
    // Longer texts are cut to the field, and the length sent is that of the cut text.
    report.key_length = static_cast<uint8_t>(std::min(end.detail.size(), KEY_BYTES));
    std::memcpy(report.key, end.detail.data(), report.key_length);
    report.note_length = static_cast<uint8_t>(std::min(end.note.size(), NOTE_BYTES));
    std::memcpy(report.note, end.note.data(), report.note_length);
    send_message(reports_, MessageType::report, report);
    ::_exit(0);
}

}  // namespace lightbar::serve
