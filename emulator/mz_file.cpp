/*
 * Reads a program file into memory under a fixed size limit, then splits its bytes into header,
 * load image and relocation list. The two steps share no state: the vector filled by the first is
 * the input of the second, which touches no file. Both report failure by returning false with a
 * message in `error`, and the parser's output is meant for use only after it returns true.
 */
#include "emulator/mz_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar {

// A refusal before the first read leaves `file` as it was; a later one empties it.
bool read_image_file(const std::string& path, std::vector<uint8_t>& file, std::string& error)
{
    const std::string too_large = path + ": the file is larger than 1 MiB, more than any DOS image can be";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path;
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > (off_t)IMAGE_FILE_LIMIT) {
        ::close(fd);
        error = too_large;
        return false;
    }
    // One byte more than the limit tells a file at the limit from a longer
    // one.  The buffer starts at the file's size (plus the byte that finds
    // its end) and grows as more arrives, up to that limit.
    const size_t most = IMAGE_FILE_LIMIT + 1;
    // If fstat failed, the zeroed mode is not a regular file's, so the size falls back to 0x4000.
    const size_t expected = S_ISREG(status.st_mode) ? (size_t)status.st_size + 1 : 0x4000;
    file.assign(std::min(std::max<size_t>(expected, 0x1000), most), 0);
    size_t got = 0;
    for (;;) {
        if (got == file.size()) {
            if (got == most)
                break;
            // From 0x4000 the size doubles to 0x100000, and the next step is cut to 0x100001.
            // Growing a full buffer also keeps the read count above zero, so that a read of 0 can
            // only mean the end.
            file.resize(std::min(2 * got, most));
        }
        const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path;
            ::close(fd);
            file.clear();
            return false;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    ::close(fd);
    file.resize(got);
    // Catches pipes and files that grew after fstat.
    if (got > IMAGE_FILE_LIMIT) {
        file.clear();
        error = too_large;
        return false;
    }
    return true;
}

bool parse_mz(const std::vector<uint8_t>& file, MzImage& image, std::string& error)
{
    // Must come first: read_header gets a bare pointer and no length.
    if (file.size() < mz::HEADER_BYTES) {
        error = "not an MZ executable";
        return false;
    }
    const mz::MzHeader h = mz::read_header(file.data());
    switch (mz::check(h, (uint32_t)file.size())) {
    case mz::Fault::NONE:
        break;
    case mz::Fault::NOT_MZ:
        error = "not an MZ executable";
        return false;
    case mz::Fault::SIZE_MISMATCH:
    case mz::Fault::SHORT_FILE:
        error = "MZ header does not match the file's size";
        return false;
    case mz::Fault::RELOCATION_TABLE:
        error = "MZ relocation table lies outside the header";
        return false;
    case mz::Fault::STACK:
        error = "MZ stack lies outside the load image and its minimum extra memory";
        return false;
    case mz::Fault::STACK_IN_IMAGE:
        error = "MZ stack lies inside the load image";
        return false;
    }
    image.header = h;
    image.load.assign(file.begin() + mz::header_bytes(h), file.begin() + mz::file_bytes(h));
    image.relocations.clear();
    for (size_t i = 0; i < h.relocation_count; ++i) {
        // Indexing without a bounds test relies on the table having passed mz::check above.
        const size_t at = h.relocation_table + mz::RELOCATION_BYTES * i;
        const mz::MzRelocation entry{(uint16_t)(file[at] | file[at + 1] << 8),
                                     (uint16_t)(file[at + 2] | file[at + 3] << 8)};
        if (!mz::relocation_inside(h, entry)) {
            error = "MZ relocation entry " + std::to_string(i) + " lies outside the load image";
            return false;
        }
        // Packed, not linear: segment 0x0012 with offset 0x0034 gives 0x00120034.
        image.relocations.push_back((uint32_t)entry.segment << 16 | entry.offset);
    }
    return true;
}

}  // namespace lightbar
