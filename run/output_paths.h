// Outputs that would write over an input: `--screen menu.cfg` would empty
// the configuration before it is read, `--screen keys.txt < keys.txt` would
// read its own output back as keys.  Every command checks its outputs
// against its inputs, and against each other, before it opens anything for
// writing.
#pragma once

#include <string>
#include <vector>

namespace lightbar::run {

// A file a command reads or writes: a path, or a descriptor it already has.
struct FileRole {
    std::string name;  // what a message calls it: "--screen", "the configuration"
    std::string path;  // empty: the descriptor below, or no file at all
    int fd = -1;

    static FileRole standard_input() { return {"standard input", "", 0}; }
    static FileRole standard_output() { return {"standard output", "", 1}; }
};

// An empty string when no output is the same regular file (device and
// inode, symbolic links followed) as an input or as an earlier output;
// otherwise the one-line reason, "v.cfg: --screen is the same file as the
// configuration".  Devices, pipes and terminals are left out: writing to
// them writes over no file, and /dev/null serves as many outputs at once.
// Outputs that do not exist yet are compared by the directory they would
// be made in and their name there, so that two of them naming one new
// file clash too.
std::string output_clash(const std::vector<FileRole>& inputs, const std::vector<FileRole>& outputs);

}  // namespace lightbar::run
