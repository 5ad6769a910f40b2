// A configuration that is not a file on disk: a FIFO or a pipe named as
// /dev/fd/N (a shell's process substitution).  A served run reads it under
// a limit, so that a writer that never comes cannot hold the caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lightbar::run {

// True when `path` names a FIFO or a pipe (symbolic links followed).
bool is_stream_config(const std::string& path);

// Reads all of the stream at `path` into `bytes`, waiting at most `limit`
// (none: as long as it takes) for the writer to start and to finish; false,
// with the one-line reason in `error`, when it cannot or the limit passes.
bool read_stream_config(const std::string& path, std::optional<std::chrono::milliseconds> limit,
                        std::string& bytes, std::string& error);

}  // namespace lightbar::run
