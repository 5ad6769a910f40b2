// Files as the tests read them, and where their temporary files go.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace lightbar::testing {

// The whole of the file at `path`, byte for byte; "" when it cannot be
// read.  Read with read(2), not a stream: a file of /proc whose process
// ends between the open and the read fails with ESRCH, which a stream's
// buffer reports by throwing.
inline std::string read_file(const std::string& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.clear();
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Where temporary files go: $TMPDIR, or /tmp.
inline std::string temporary_directory()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace lightbar::testing
