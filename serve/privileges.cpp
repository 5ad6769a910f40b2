#include "serve/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "screenmodel/safe_text.h"

namespace lightbar::serve {
namespace {

// A user's ids and groups, as a short-lived child looks them up: the
// lookup may load name-service modules, and each mapping they add to the
// listener would be copied again by every fork for a caller.
struct UserIds {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int groups = 0;
    gid_t group[256] = {};
};

bool look_up_user(const std::string& user, UserIds& ids)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        UserIds found;
        if (struct passwd* entry = ::getpwnam(user.c_str())) {
            found.found = true;
            found.uid = entry->pw_uid;
            found.gid = entry->pw_gid;
            found.groups = 256;
            if (::getgrouplist(user.c_str(), found.gid, found.group, &found.groups) < 0)
                found.groups = 256;  // the first 256
        }
        ssize_t ignored = ::write(out[1], &found, sizeof found);
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    // A pipe may deliver the struct in pieces, so reads go on until it is whole, the child's end
    // closes or a read fails. A child that dies early leaves got short, and the lookup fails.
    size_t got = 0;
    ssize_t n = 0;
    auto* bytes = reinterpret_cast<char*>(&ids);
    while (pid > 0 && got < sizeof ids && ((n = ::read(out[0], bytes + got, sizeof ids - got)) > 0 || (n < 0 && errno == EINTR)))
        got += n > 0 ? static_cast<size_t>(n) : 0;
    ::close(out[0]);
    while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && got == sizeof ids;
}

}  // namespace

std::string drop_privileges(const std::string& user)
{
    if (user.empty())
        return ::geteuid() == 0 ? "refusing to serve callers as root: name a user to become (--user)" : "";
    std::string named = "user \"" + screenmodel::terminal_safe(user) + "\"";
    UserIds ids;
    if (!look_up_user(user, ids))
        return "cannot look up " + named;
    if (!ids.found)
        return "there is no " + named;
    if (ids.uid == 0)
        return "refusing to serve callers as root (" + named + ")";
    // Group 0 is root's own group: what root owns, it mostly owns as
    // root:root, and a group permission there is root's to give.
    if (ids.gid == 0 || std::find(ids.group, ids.group + ids.groups, 0) != ids.group + ids.groups)
        return "refusing to serve callers with group 0 (" + named + ")";
    if (::geteuid() == 0) {
        if (::setgroups(static_cast<size_t>(ids.groups), ids.group) != 0 || ::setgid(ids.gid) != 0 ||
            ::setuid(ids.uid) != 0)
            return "cannot become " + named + ": " + std::strerror(errno);
    } else if (::getuid() != ids.uid) {
        return "cannot become " + named + " without being root";
    }
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::getuid() == 0 || ::geteuid() == 0)
        return "could regain root after becoming " + named;
    return "";
}

}  // namespace lightbar::serve
