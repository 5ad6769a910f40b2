// Reading a configuration whole into memory, bounded: no open that waits,
// no more than the reader's bounds, nothing but a regular file, or a FIFO
// or pipe (a shell's process substitution, /dev/fd/N) where the caller
// takes one, read under a time limit so that a writer that never comes
// cannot hold it.  `lightbar serve` reads its configuration with it at
// start and at each SIGHUP; a served run reads a stream with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lightbar::run {

// True when `path` names a FIFO or a pipe (symbolic links followed).
bool is_stream_config(const std::string& path);

// What a reading takes besides a regular file.
enum class ConfigSources { files, files_and_streams };

// Reads all of `path` into `bytes`: a regular file, or with
// files_and_streams a FIFO or pipe, waiting at most `limit` (none: as long
// as it takes) for its writer to start and to finish.  False, with the
// one-line reason in `error`, for a directory, a device, a file past the
// reader's bounds ("file too large"), a failed read or a limit passed.
bool read_config_input(const std::string& path, ConfigSources sources, std::optional<std::chrono::milliseconds> limit,
                       std::string& bytes, std::string& error);

}  // namespace lightbar::run
