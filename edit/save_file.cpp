/*
 * Reads a configuration into memory and replaces it on disk, reporting a failure as false with the
 * system's error text. When writing, the first failure skips the steps that remain except the
 * close, and the temporary file is removed.
 */
#include "edit/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "terminal/outputs.h"

namespace lightbar::edit {

bool read_whole(const std::string& path, std::optional<std::string>& bytes, std::string& error)
{
    bytes.reset();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);
        return false;
    }
    std::string text;
    // The error comes back as a value, so the close that follows cannot overwrite it.
    int failed = terminal::read_fully(fd, text);
    ::close(fd);
    if (failed) {
        error = std::strerror(failed);
        return false;
    }
    bytes = std::move(text);
    return true;
}

bool write_atomically(const std::string& path, const std::string& bytes, std::string& error)
{
    size_t slash = path.find_last_of('/');
    // "a.cfg" gives ".", "/a.cfg" gives "/" and "/etc/a.cfg" gives "/etc".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + base + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    // mkstemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    name.push_back('\0');

    mode_t mode;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int failed = terminal::write_fully(fd, bytes);
    if (!failed && ::fchmod(fd, mode) != 0)
        failed = errno;
    // Synced before the rename, so that the name does not pass to bytes not yet on disk.
    if (!failed && ::fsync(fd) != 0)
        failed = errno;
    if (::close(fd) != 0 && !failed)
        failed = errno;
    if (!failed && ::rename(name.data(), path.c_str()) != 0)
        failed = errno;
    if (failed) {
        ::unlink(name.data());
        error = std::strerror(failed);
        return false;
    }
    return true;
}

}  // namespace lightbar::edit
