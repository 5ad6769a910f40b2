// Reading a configuration whole and writing it back atomically: the new
// bytes go to a temporary file in the same folder, which then replaces the
// file by a rename, so that a reader sees either the old file or the new
// one, never part of either; the file's mode is kept.
#pragma once

#include <optional>
#include <string>

namespace lightbar::edit {

// The bytes of `path`; none when it does not exist.  False, with `error`
// set, when it exists and cannot be read.
bool read_whole(const std::string& path, std::optional<std::string>& bytes, std::string& error);

// Writes `bytes` as `path`; false, with `error` set (and `path` as it was),
// when it cannot.
bool write_atomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace lightbar::edit
