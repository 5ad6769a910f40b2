// Files as the tests read them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace lightbar::testing {

// The whole of the file at `path`, byte for byte; "" when it cannot be read.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lightbar::testing
