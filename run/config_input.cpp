#include "run/config_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/event_loop.h"
#include "session/pacing.h"

namespace lightbar::run {

bool is_stream_config(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool read_stream_config(const std::string& path, std::optional<std::chrono::milliseconds> limit,
                        std::string& bytes, std::string& error)
{
    // Opening a FIFO to read does not wait for a writer when non-blocking;
    // the wait below does, bounded.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::optional<session::Clock::time_point> deadline;
    if (limit)
        deadline = session::Clock::now() + *limit;
    bool ok = false;
    session::EventLoop loop;
    loop.watch_input(fd);
    for (;;) {
        session::EventLoop::Ready ready = loop.wait(deadline);
        if (ready.failed) {
            error = std::strerror(errno);
            break;
        }
        if (!ready.input) {
            error = "nothing written to it for " + session::seconds_text(*limit);
            break;
        }
        char buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            break;
        }
        if (got == 0) {  // every writer is done
            ok = true;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ok;
}

}  // namespace lightbar::run
