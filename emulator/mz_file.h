// DOS MZ executables as the emulated host loads them: the header's fields,
// the load image and the relocation table, checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/mz_header.h"

namespace lightbar {

// An MZ executable as read from its file.
struct MzImage {
    mz::MzHeader header{};
    std::vector<uint8_t> load;          // the load image behind the header
    std::vector<uint32_t> relocations;  // segment << 16 | offset, relative to the load image
};

// False with `error` set for a file that is no MZ executable, or whose
// header (mz::check) or relocation entries do not fit the file.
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
