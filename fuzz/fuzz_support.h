// Shared pieces of the fuzz targets: a terminal that only counts, a scratch
// file per process, a fresh plug-in image for each input, and a check that
// stops the fuzzer with a message when an expectation fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "driver/driver.h"
#include "menu/menu_table.h"
#include "platform/host_services.h"
#include "platform/linked_plugin.h"
#include "tests/support/files.h"

namespace lightbar::fuzz {

// Keeps the last bytes written, so a check can look at how the run ended,
// without holding everything a long run paints.
class TailOutput : public Output {
public:
    void write(std::string_view bytes) override
    {
        written_ += bytes.size();
        tail_.append(bytes);
        if (tail_.size() > 256)
            tail_.erase(0, tail_.size() - 128);
    }
    size_t written() const { return written_; }
    const std::string& tail() const { return tail_; }

private:
    size_t written_ = 0;
    std::string tail_;
};

// The plug-in's static data as a freshly loaded image holds it: all zero.
// Runs in one process share it, so every input starts from here.
inline void fresh_image() { reset_plugin_state(); }

// One scratch file per fuzzing process, rewritten for every input, in
// $TMPDIR (or /tmp).  It goes when the process exits; after a failed
// expectation it is kept, holding the input that failed, and named.
inline const std::string& scratch_path()
{
    static const std::string path =
        lightbar::testing::temporary_directory() + "/lightbar-fuzz-" + std::to_string(getpid()) + ".cfg";
    // Registered after `path` is made, so it runs before `path` goes.
    static const bool removed_at_exit = std::atexit([] { std::remove(scratch_path().c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

inline void write_scratch(std::string_view bytes)
{
    std::FILE* file = std::fopen(scratch_path().c_str(), "wb");
    if (!file)
        std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
}

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz expectation failed: %s (%s:%d)\n", what, file, line);
    if (::access(scratch_path().c_str(), F_OK) == 0)
        std::fprintf(stderr, "the configuration it read is kept in %s\n", scratch_path().c_str());
    std::abort();
}

// Hands `stream` to `take` as a connection might: in one read when `seed`
// is 0, otherwise in reads of 1 to 17 bytes that `seed` chooses.
template <class Take>
void in_reads(std::string_view stream, uint8_t seed, Take&& take)
{
    uint32_t state = seed * 2654435761u + 1;
    while (!stream.empty()) {
        state = state * 1103515245u + 12345u;
        size_t piece = seed == 0 ? stream.size() : 1 + (state >> 16) % 17;
        piece = std::min(piece, stream.size());
        take(stream.substr(0, piece));
        stream.remove_prefix(piece);
    }
}

}  // namespace lightbar::fuzz

#define FUZZ_EXPECT(condition) \
    ((condition) ? (void)0 : ::lightbar::fuzz::fail(#condition, __FILE__, __LINE__))
