#include "run/background.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "run/messages.h"
#include "screenmodel/ansi_art.h"

namespace lightbar::run {

bool background_read(const std::string& path, std::string& art)
{
    art.clear();
    if (path.empty())
        return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        complain(path, std::strerror(errno ? errno : ENOENT));
        return false;
    }
    // One byte more than the longest art with the longest trailer is
    // enough to refuse a file too long, however long it is.
    constexpr size_t MOST_TRAILER = 5 + 255 * screenmodel::SAUCE_COMMENT_LINE_BYTES + screenmodel::SAUCE_RECORD_BYTES;
    std::string bytes(screenmodel::ART_MAX_BYTES + MOST_TRAILER + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) {
        complain(path, std::strerror(errno ? errno : EIO));
        return false;
    }
    bytes.resize(static_cast<size_t>(file.gcount()));
    screenmodel::ArtCheck check = screenmodel::check_ansi_art(bytes);
    if (!check.ok()) {
        complain(path, check.error);
        return false;
    }
    art.assign(check.art);
    return true;
}

}  // namespace lightbar::run
