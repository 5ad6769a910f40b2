// Files as the tests read them, and where their temporary files go.
#pragma once

#include <cstdlib>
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

// Where temporary files go: $TMPDIR, or /tmp.
inline std::string temporary_directory()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace lightbar::testing
