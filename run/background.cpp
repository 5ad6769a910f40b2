#include "run/background.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "run/messages.h"
#include "screenmodel/ansi_art.h"

namespace lightbar::run {

std::string background_error(const std::string& path, std::string& art)
{
    art.clear();
    if (path.empty())
        return "";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return path + ": " + std::strerror(errno ? errno : ENOENT);
    // One byte more than the longest art with the longest trailer is
    // enough to refuse a file too long, however long it is.
    constexpr size_t MOST_TRAILER = 5 + 255 * screenmodel::SAUCE_COMMENT_LINE_BYTES + screenmodel::SAUCE_RECORD_BYTES;
    std::string bytes(screenmodel::ART_MAX_BYTES + MOST_TRAILER + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad())
        return path + ": " + std::strerror(errno ? errno : EIO);
    bytes.resize(static_cast<size_t>(file.gcount()));
    screenmodel::ArtCheck check = screenmodel::check_ansi_art(bytes);
    if (!check.ok())
        return path + ": " + check.error;
    art.assign(check.art);
    return "";
}

bool background_read(const std::string& path, std::string& art)
{
    std::string error = background_error(path, art);
    if (!error.empty())
        complain(error);
    return error.empty();
}

}  // namespace lightbar::run
