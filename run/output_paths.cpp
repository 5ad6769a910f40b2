#include "run/output_paths.h"

#include <sys/stat.h>

namespace lightbar::run {
namespace {

struct Identity {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Identity identify(const FileRole& role)
{
    struct stat status {};
    int result = role.path.empty() ? (role.fd >= 0 ? ::fstat(role.fd, &status) : -1)
                                   : ::stat(role.path.c_str(), &status);
    if (result != 0 || !S_ISREG(status.st_mode))
        return {};
    return {true, status.st_dev, status.st_ino};
}

bool same(const Identity& a, const Identity& b)
{
    return a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

// How a message names an output: "PATH: --screen", or "standard output".
std::string shown(const FileRole& role) { return role.path.empty() ? role.name : role.path + ": " + role.name; }

}  // namespace

std::string output_clash(const std::vector<FileRole>& inputs, const std::vector<FileRole>& outputs)
{
    std::vector<Identity> seen;
    for (const FileRole& input : inputs)
        seen.push_back(identify(input));
    std::vector<const FileRole*> named(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        named[i] = &inputs[i];
    for (const FileRole& output : outputs) {
        Identity identity = identify(output);
        for (size_t i = 0; i < seen.size(); ++i)
            if (same(identity, seen[i]))
                return shown(output) + " is the same file as " + named[i]->name;
        seen.push_back(identity);
        named.push_back(&output);
    }
    return "";
}

}  // namespace lightbar::run
