// DOS MZ executables as the emulated host loads them: the header's fields,
// the load image and the relocation table, checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lightbar {

// An MZ executable as read from its file.
struct MzImage {
    std::vector<uint8_t> load;          // the load image behind the header
    std::vector<uint32_t> relocations;  // segment << 16 | offset, relative to the load image
    uint16_t min_extra_paragraphs = 0;
    uint16_t max_extra_paragraphs = 0;
    uint16_t initial_ss = 0, initial_sp = 0, initial_cs = 0, initial_ip = 0;
    uint16_t header_paragraphs = 0;
};

// False with `error` set for a file that is no MZ executable.
bool parse_mz(const std::vector<uint8_t>& file, MzImage& image, std::string& error);

// More than any DOS image can be: DOS loads a program into the 640 KiB of
// conventional memory.
constexpr size_t IMAGE_FILE_LIMIT = 1 << 20;

// The whole file at `path` into `file`.  A file larger than IMAGE_FILE_LIMIT
// is refused without being read whole (a regular file by its size, anything
// else once the limit is passed); false with `error` set, naming the path,
// when it is refused or cannot be read.
bool read_image_file(const std::string& path, std::vector<uint8_t>& file, std::string& error);

}  // namespace lightbar
