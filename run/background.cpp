/*
 * Loads background art in three layers: the first reads a bounded part of the file and has it
 * checked, the second puts the path before an error and drops any warning, and the third reports
 * that error and returns a bool.
 */
#include "run/background.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "run/messages.h"
#include "screenmodel/ansi_art.h"

namespace lightbar::run {

BackgroundArt background_art(const std::string& path)
{
    BackgroundArt result;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        result.error = std::strerror(errno ? errno : ENOENT);
        return result;
    }
    // One byte more than the longest art with the longest trailer is
    // enough to refuse a file too long, however long it is.
    constexpr size_t MOST_TRAILER = 5 + 255 * screenmodel::SAUCE_COMMENT_LINE_BYTES + screenmodel::SAUCE_RECORD_BYTES;
    std::string bytes(screenmodel::ART_MAX_BYTES + MOST_TRAILER + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, the normal case here, so only badbit
    // counts as a failed read.
    if (file.bad()) {
        result.error = std::strerror(errno ? errno : EIO);
        return result;
    }
    bytes.resize(static_cast<size_t>(file.gcount()));
    result.read = true;
    screenmodel::ArtCheck check = screenmodel::check_ansi_art(bytes);
    result.error = check.error;
    result.warning = check.warning;
    result.art.assign(check.art);
    return result;
}

std::string background_error(const std::string& path, std::string& art)
{
    // Cleared before the path is tested, so that an empty path, which counts as success, leaves no
    // earlier art behind.
    art.clear();
    if (path.empty())
        return "";
    BackgroundArt read = background_art(path);
    art = std::move(read.art);
    return read.error.empty() ? "" : path + ": " + read.error;
}

bool background_read(const std::string& path, std::string& art)
{
    std::string error = background_error(path, art);
    if (!error.empty())
        complain(error);
    return error.empty();
}

}  // namespace lightbar::run
