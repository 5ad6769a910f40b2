#include "run/config_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/config_reader.h"
#include "session/event_loop.h"
#include "session/pacing.h"

namespace lightbar::run {
namespace {

// Takes what `fd` has to give until its end; a stream is waited on (until
// `deadline`, when there is one), a file is not.  False, with `error` set,
// past the reader's bounds or on a failure.
bool read_bounded(int fd, bool stream, std::optional<session::Clock::time_point> deadline,
                  std::optional<std::chrono::milliseconds> limit, std::string& bytes, std::string& error)
{
    session::EventLoop loop;
    if (stream)
        loop.watch_input(fd);
    for (;;) {
        if (stream) {
            session::EventLoop::Ready ready = loop.wait(deadline);
            if (ready.failed) {
                error = std::strerror(errno);
                return false;
            }
            if (!ready.input) {
                error = "nothing written to it for " + session::seconds_text(*limit);
                return false;
            }
        }
        char buffer[65536];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0)  // the end of the file, or every writer is done
            return true;
        if (bytes.size() + static_cast<size_t>(got) > ConfigFile::MAX_FILE) {
            error = "file too large";
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

bool is_stream_config(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool read_config_input(const std::string& path, ConfigSources sources, std::optional<std::chrono::milliseconds> limit,
                       std::string& bytes, std::string& error)
{
    std::optional<session::Clock::time_point> deadline;
    if (limit)
        deadline = session::Clock::now() + *limit;
    // Opening a FIFO to read does not wait for a writer when non-blocking;
    // the wait in read_bounded does, bounded.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (::fstat(fd, &info) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        error = std::strerror(EISDIR);
    else if (S_ISREG(info.st_mode))
        ok = read_bounded(fd, false, deadline, limit, bytes, error);
    else if (S_ISFIFO(info.st_mode) && sources == ConfigSources::files_and_streams)
        ok = read_bounded(fd, true, deadline, limit, bytes, error);
    else
        error = "not a regular file";
    ::close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

}  // namespace lightbar::run
