#include "door/drop_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "remote/door32.h"

namespace lightbar::door {

std::string drop_file_text(const DropFacts& facts)
{
    // A caller without a name is a guest, as doors greet someone by name.
    std::string name = facts.name.empty() ? "Guest" : facts.name;
    long minutes = facts.seconds_left < 0 ? remote::MOST_MINUTES_LEFT : facts.seconds_left / 60;
    std::string lines[] = {
        facts.socket ? "2" : "0",                                // comm type: telnet, or local
        facts.socket ? std::to_string(DROP_FILE_HANDLE) : "0",  // the handle
        "0",                                                     // baud rate: none, a network
        "lightbar",                                              // the system
        "0",                                                     // user record
        name,                                                    // real name
        name,                                                    // alias
        "10",                                                    // security level
        std::to_string(minutes),                                 // minutes left
        "1",                                                     // emulation: ANSI
        std::to_string(facts.node),                              // node
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

bool write_drop_file(const std::string& path, const DropFacts& facts, std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::string text = drop_file_text(facts);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int failed = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        failed = errno;
    }
    if (!ok)
        error = path + ": " + std::strerror(failed);
    return ok;
}

}  // namespace lightbar::door
