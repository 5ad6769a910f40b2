#include "run/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lightbar::run {
namespace {

struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // a file not there yet: its name in the directory device/inode
};

// The directory part of `path` ("." for none) and its last part.
std::pair<std::string, std::string> split(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A path that does not name an existing file: the file it would create,
// as its directory's identity and the name in it, through dangling
// symbolic links (a few levels).
Identity identify_missing(std::string path)
{
    for (int level = 0; level < 8; ++level) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char target[4096];
            ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
            if (length <= 0)
                return {};
            std::string to(target, static_cast<size_t>(length));
            path = to[0] == '/' ? to : split(path).first + "/" + to;
            continue;
        }
        auto [directory, name] = split(path);
        struct stat status {};
        if (name.empty() || ::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return {};
        return {true, status.st_dev, status.st_ino, name};
    }
    return {};
}

Identity identify(const FileRole& role)
{
    struct stat status {};
    int result = role.path.empty() ? (role.fd >= 0 ? ::fstat(role.fd, &status) : -1)
                                   : ::stat(role.path.c_str(), &status);
    if (result != 0 && !role.path.empty() && errno == ENOENT)
        return identify_missing(role.path);
    if (result != 0 || !S_ISREG(status.st_mode))
        return {};
    return {true, status.st_dev, status.st_ino, ""};
}

bool same(const Identity& a, const Identity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.name == b.name;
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
