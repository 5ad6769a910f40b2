#include "emulator/mz_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lightbar {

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
    const size_t expected = S_ISREG(status.st_mode) ? (size_t)status.st_size + 1 : 0x4000;
    file.assign(std::min(std::max<size_t>(expected, 0x1000), most), 0);
    size_t got = 0;
    for (;;) {
        if (got == file.size()) {
            if (got == most)
                break;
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
    if (got > IMAGE_FILE_LIMIT) {
        file.clear();
        error = too_large;
        return false;
    }
    return true;
}

bool parse_mz(const std::vector<uint8_t>& file, MzImage& image, std::string& error)
{
    auto word = [&](size_t offset) { return (uint16_t)(file[offset] | file[offset + 1] << 8); };
    if (file.size() < 0x1C || file[0] != 'M' || file[1] != 'Z') {
        error = "not an MZ executable";
        return false;
    }
    const uint16_t last_page = word(0x02), pages = word(0x04), relocations = word(0x06);
    image.header_paragraphs = word(0x08);
    image.min_extra_paragraphs = word(0x0A);
    image.max_extra_paragraphs = word(0x0C);
    image.initial_ss = word(0x0E);
    image.initial_sp = word(0x10);
    image.initial_ip = word(0x14);
    image.initial_cs = word(0x16);
    const uint16_t table = word(0x18);
    const size_t size = pages == 0 ? 0 : (size_t)(pages - 1) * 512 + (last_page ? last_page : 512);
    const size_t header_bytes = (size_t)image.header_paragraphs * 16;
    if (size > file.size() || header_bytes < 0x1C || header_bytes > size) {
        error = "MZ header does not match the file's size";
        return false;
    }
    if ((size_t)table + 4u * relocations > header_bytes) {
        error = "MZ relocation table lies outside the header";
        return false;
    }
    image.load.assign(file.begin() + (long)header_bytes, file.begin() + (long)size);
    image.relocations.clear();
    for (size_t i = 0; i < relocations; ++i) {
        uint16_t offset = word(table + 4 * i), segment = word(table + 4 * i + 2);
        if ((size_t)segment * 16 + offset + 2 > image.load.size()) {
            error = "MZ relocation entry " + std::to_string(i) + " lies outside the load image";
            return false;
        }
        image.relocations.push_back((uint32_t)segment << 16 | offset);
    }
    return true;
}

}  // namespace lightbar
