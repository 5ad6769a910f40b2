/*
 * Turns the small text file a bulletin board leaves for a door into a checked DropFile, and tests
 * the connection descriptor it names. load_door32 settles the path with door32_path, reads the
 * file with read_whole and hands the text to parse_door32, which fills the caller's DropFile only
 * when the whole text is good. check_handle and time_left then interpret the parsed values. A
 * failure comes back as false with a reason in `error`; the reason leaves out the path, so the
 * caller adds it.
 */
#include "remote/door32.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace lightbar::remote {
namespace {

// A drop file is a few hundred bytes; anything much larger is not one.
constexpr size_t MOST_BYTES = 64 * 1024;
// The fewest lines accepted; parse_door32 ignores whatever follows the eleventh.
constexpr size_t LINE_COUNT = 11;

const char* const LINE_NAMES[LINE_COUNT] = {
    "comm type", "comm handle", "baud rate", "software", "user record", "real name",
    "alias", "security level", "minutes left", "emulation", "node",
};

// Strips only spaces and tabs, and a line of nothing else becomes empty.
std::string trimmed(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The lines of `text`, each without its CR LF or LF.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    // A final LF leaves no text to loop over, so "a\r\nb\r\n" gives "a" and "b" without an empty
    // third line.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The CR has to be gone by now: trimmed() does not strip it and would keep the blanks in
        // front of it.
        lines.push_back(trimmed(line));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Keeps file content from disturbing a one-line message: each byte outside printable ASCII becomes
// "?", so a two-byte UTF-8 letter shows as two of them.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
        out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out + "\"";
}

// Gives access to the split lines by index and writes failures into the string passed to the
// constructor, which must outlive the object. Indexes are not checked here, so parse_door32 first
// makes sure that LINE_COUNT lines exist.
class Lines {
public:
    Lines(std::vector<std::string> lines, std::string& error) : lines_(std::move(lines)), error_(error) {}

    const std::string& text(size_t index) const { return lines_[index]; }

    // The whole number on line `index` (0-based), from `least` to `most`.
    bool number(size_t index, long least, long most, long& value) const
    {
        const std::string& line = lines_[index];
        bool digits = !line.empty();
        for (char c : line)
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
        errno = 0;
        // More than ten digits skip strtol and yield -1, which is below every `least` in use and
        // so out of range. Ten digits can still overflow a 32-bit long, which errno reports. A
        // sign is not a digit, so "-5" is "not a number".
        long parsed = digits && line.size() <= 10 ? std::strtol(line.c_str(), nullptr, 10) : -1;
        if (!digits || errno != 0 || parsed < least || parsed > most) {
            error_ = where(index) + quoted(line) + (digits ? " is out of range" : " is not a number");
            return false;
        }
        value = parsed;
        return true;
    }

    std::string where(size_t index) const
    {
        return "line " + std::to_string(index + 1) + " (" + LINE_NAMES[index] + "): ";
    }

private:
    std::vector<std::string> lines_;
    std::string& error_;
};

}  // namespace

bool parse_door32(std::string_view text, DropFile& drop, std::string& error)
{
    if (text.find('\0') != std::string_view::npos) {
        error = "not a text file";
        return false;
    }
    std::vector<std::string> lines = lines_of(text);
    // Blank lines at the end do not count: eleven filled lines and two empty ones pass, while an
    // empty node line leaves ten and fails on the count.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() < LINE_COUNT) {
        error = "has " + std::to_string(lines.size()) + " lines, a drop file has " + std::to_string(LINE_COUNT);
        return false;
    }
    Lines in(std::move(lines), error);
    long comm = 0, handle = 0, emulation = 0;
    // Filled in place of `drop`, so that a bad line leaves the caller's copy as it was.
    DropFile parsed;
    // Evaluation stops at the first bad number, so the error names the earliest one. The limits 0
    // to 2 and 0 to 4 match the enumerators, which keeps the casts below within their enums.
    if (!in.number(0, 0, 2, comm) || !in.number(1, 0, INT_MAX, handle) || !in.number(2, 0, LONG_MAX, parsed.baud) ||
        !in.number(4, 0, LONG_MAX, parsed.user_record) || !in.number(7, 0, LONG_MAX, parsed.security_level) ||
        !in.number(8, 0, LONG_MAX, parsed.minutes_left) || !in.number(9, 0, 4, emulation) ||
        !in.number(10, 0, LONG_MAX, parsed.node))
        return false;
    parsed.comm_type = static_cast<CommType>(comm);
    parsed.handle = static_cast<int>(handle);
    parsed.software = in.text(3);
    parsed.real_name = in.text(5);
    parsed.alias = in.text(6);
    parsed.emulation = static_cast<Emulation>(emulation);
    drop = parsed;
    return true;
}

namespace {

bool read_whole(const std::string& path, std::string& text, std::string& error)
{
    // Non-blocking, so that a FIFO in its place is refused at once instead
    // of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
        // Tested after every read, so memory use stays within one buffer of the limit. Exactly
        // 65536 bytes pass, one more fails.
        if (text.size() > MOST_BYTES) {
            ::close(fd);
            error = "file too large for a drop file";
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Any failure of stat counts as absent, including a parent directory that may not be searched.
bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `path` with the letters of its last part in the other case.
std::string other_case(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    // One lower-case letter is enough to choose upper case: "Door32.sys" becomes "DOOR32.SYS", and
    // only a name without any goes to lower case.
    bool has_lower = false;
    for (char c : name)
        has_lower = has_lower || std::islower(static_cast<unsigned char>(c));
    for (char& c : name)
        c = static_cast<char>(has_lower ? std::toupper(static_cast<unsigned char>(c))
                                        : std::tolower(static_cast<unsigned char>(c)));
    return path.substr(0, start) + name;
}

}  // namespace

std::string door32_path(const std::string& path)
{
    if (is_directory(path)) {
        std::string base = path.empty() || path.back() == '/' ? path : path + "/";
        // With neither name present this is the lower-case path, and opening it produces the
        // error.
        return exists(base + "DOOR32.SYS") ? base + "DOOR32.SYS" : base + "door32.sys";
    }
    // The name as given wins when it exists, and it is also what comes back when both are missing.
    if (!exists(path) && exists(other_case(path)))
        return other_case(path);
    return path;
}

bool load_door32(const std::string& path, DropFile& drop, std::string& used, std::string& error)
{
    // Set before anything can fail, since callers put it in front of the reason.
    used = door32_path(path);
    std::string text;
    if (!read_whole(used, text, error))
        return false;
    return parse_door32(text, drop, error);
}

bool check_handle(const DropFile& drop, std::string& error)
{
    // A local caller has no inherited connection, so the handle's value is not looked at.
    if (drop.comm_type == CommType::local)
        return true;
    std::string name = "handle " + std::to_string(drop.handle);
    struct stat info;
    if (::fstat(drop.handle, &info) != 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    if (drop.comm_type == CommType::telnet) {
        int type = 0;
        socklen_t length = sizeof type;
        // The socket type matters too: a datagram socket passes S_ISSOCK but carries no byte
        // stream.
        if (!S_ISSOCK(info.st_mode) || ::getsockopt(drop.handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
            type != SOCK_STREAM) {
            error = name + ": not a stream socket";
            return false;
        }
        // A listening or unconnected socket has no caller on it.
        struct sockaddr_storage peer {};
        socklen_t peer_length = sizeof peer;
        if (::getpeername(drop.handle, reinterpret_cast<struct sockaddr*>(&peer), &peer_length) != 0) {
            error = name + ": not a connected socket";
            return false;
        }
        return true;
    }
    if (!::isatty(drop.handle)) {
        error = name + ": not a serial line (a terminal)";
        return false;
    }
    return true;
}

std::optional<std::chrono::seconds> time_left(long minutes_left)
{
    if (minutes_left >= MOST_MINUTES_LEFT)
        return std::nullopt;
    // 90 minutes become 5400 seconds, and a negative count is treated as 0.
    return std::chrono::minutes(minutes_left < 0 ? 0 : minutes_left);
}

}  // namespace lightbar::remote
