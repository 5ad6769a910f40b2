/*
 * Both ends of a Unix control socket, with the text formatting for what is asked over it. The
 * listener's end checks the path, clears a leftover socket from it and binds there; the asking end
 * connects, sends one request and waits for one answer. Both build their address in the same
 * helper, so they accept the same paths. Apart from these, the table and duration functions turn
 * rows into aligned text, and a lookup in /proc names the command a door runs. Failures of the
 * socket functions come back as text in `error`.
 */
#include "serve/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "screenmodel/safe_text.h"

namespace lightbar::serve {
namespace {

// How long `lightbar nodes` waits for the listener's answer.
constexpr int ANSWER_MS = 5000;

bool socket_address(const std::string& path, sockaddr_un& address, std::string& error)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, so that the zeroed rest ends it with a null byte:
    // where sun_path has 108 bytes, 107 fit.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = path + ": a control socket's path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                " bytes";
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string read_small(const std::string& path)
{
    // Read to its end rather than by its size, since files in /proc report a size of 0. A file
    // that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string padded(const std::string& text, size_t width)
{
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

}  // namespace

int open_control(const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (!socket_address(path, address, error))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("a control socket: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as no socket and is left alone, even
    // if it points to one.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is no socket";
            ::close(fd);
            return -1;
        }
        // bind fails on a path that exists, so a leftover socket must go first. A successful
        // connect shows that a listener still holds it, and then it stays.
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool answered = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (answered) {
            error = path + ": another listener answers on it";
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());  // left by a listener that has gone
    }
    // Made with no access but its owner's from the start, not changed after.
    mode_t before = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept before further calls can overwrite errno; a failure of listen is read from errno
    // directly.
    int failure = errno;
    ::umask(before);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        error = path + ": " + std::strerror(bound != 0 ? failure : errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string duration_text(double seconds)
{
    // Fractions are cut off and negative times become 0. 3723 seconds give 3723 / 3600 = 1, 62 %
    // 60 = 2 and 3723 % 60 = 3: "1:02:03".
    long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string node_table(const std::vector<NodeRow>& rows)
{
    struct Line {
        std::string node, peer, since, idle, state;
    };
    // The heading is a line like the others, so the widths measured below cover it too.
    std::vector<Line> lines = {{"NODE", "PEER", "SINCE", "IDLE", "STATE"}};
    for (const NodeRow& row : rows) {
        // Stays empty, and is padded as such, if the time cannot be converted.
        char since[32] = "";
        struct tm local {};
        if (::localtime_r(&row.since, &local))
            std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &local);
        lines.push_back({std::to_string(row.node), row.peer, since, duration_text(row.idle),
                         screenmodel::terminal_safe(row.state)});
    }
    // Four widths for five columns: the state comes last and is not padded, so lines get no
    // trailing blanks from it.
    size_t widths[4] = {};
    for (const Line& line : lines) {
        widths[0] = std::max(widths[0], line.node.size());
        widths[1] = std::max(widths[1], line.peer.size());
        widths[2] = std::max(widths[2], line.since.size());
        widths[3] = std::max(widths[3], line.idle.size());
    }
    std::string table;
    for (const Line& line : lines)
        table += padded(line.node, widths[0]) + "  " + padded(line.peer, widths[1]) + "  " +
                 padded(line.since, widths[2]) + "  " + padded(line.idle, widths[3]) + "  " + line.state + "\n";
    return table;
}

std::string door_command(pid_t warden)
{
    std::string task = "/proc/" + std::to_string(warden) + "/task/" + std::to_string(warden) + "/children";
    std::string children = read_small(task);
    // The file lists process IDs separated by spaces, and atol stops after the first. An empty or
    // unreadable file gives 0, which means no command.
    pid_t command = static_cast<pid_t>(std::atol(children.c_str()));
    if (command <= 0)
        return "";
    std::string line = read_small("/proc/" + std::to_string(command) + "/cmdline");
    // Each argument in cmdline ends in a null byte. The last ones go first, so that only those
    // between arguments become spaces: "vi\0a.txt\0" becomes "vi a.txt". If nothing is left, the
    // process ID is returned alone.
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    return std::to_string(command) + (line.empty() ? "" : " " + line);
}

bool ask_listener(const std::string& path, MessageType type, const void* body, size_t length,
                  std::string& answer, std::string& error)
{
    sockaddr_un address;
    if (!socket_address(path, address, error))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // A message longer than the buffer would lose its end, since recv on a SOCK_SEQPACKET socket
    // discards what does not fit.
    std::string bytes(sizeof(MessageHeader) + 65535, '\0');
    ssize_t got = -1;
    struct pollfd watched = {fd, POLLIN, 0};
    if (send_message(fd, type, body, length) && ::poll(&watched, 1, ANSWER_MS) == 1)
        got = ::recv(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    // A failed send, a timeout, a receive error and a close without an answer all leave an empty
    // message here.
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (parse_message(bytes, MessageType::nodes, answer))
        return true;
    // A refusal's text goes straight into `error`, so the caller sees the listener's own reason.
    if (parse_message(bytes, MessageType::refused, error))
        return false;
    error = path + ": no answer from the listener";
    return false;
}

}  // namespace lightbar::serve
