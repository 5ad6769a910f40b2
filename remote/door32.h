// The DOOR32.SYS drop file with which bulletin-board software starts a
// door: eleven lines, CRLF or LF, naming how the caller is connected (and
// the descriptor of that connection, inherited by the door), who the
// caller is, how many minutes the caller has left and what the caller's
// terminal understands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lightbar::remote {

enum class CommType {
    local = 0,   // the caller sits at this machine's terminal
    serial = 1,  // a serial line (a tty), inherited as `handle`
    telnet = 2,  // a telnet connection (a socket), inherited as `handle`
};

enum class Emulation {
    ascii = 0,
    ansi = 1,
    avatar = 2,
    rip = 3,
    max_graphics = 4,
};

struct DropFile {
    CommType comm_type = CommType::local;
    int handle = -1;
    long baud = 0;
    std::string software;
    long user_record = 0;
    std::string real_name;
    std::string alias;
    long security_level = 0;
    long minutes_left = 0;
    Emulation emulation = Emulation::ansi;
    long node = 0;
};

// Parses the text of a drop file.  False with `error` set to a reason that
// names the line ("line 9 (minutes left): \"ten\" is not a number") when the
// file is damaged.
bool parse_door32(std::string_view text, DropFile& drop, std::string& error);

// The drop file at `path`: a file, or a directory holding DOOR32.SYS or
// door32.sys.  A name that does not exist is also tried with its last part
// in the other case (DOOR32.SYS for door32.sys and the other way round), as
// the board may write either.  False with `error` set when it cannot be
// found, read or parsed; `used` is the path that was read.
bool load_door32(const std::string& path, DropFile& drop, std::string& used, std::string& error);
// The path that load_door32 reads for `path`.
std::string door32_path(const std::string& path);

// Checks that `drop.handle` is an open descriptor of the kind its comm
// type needs (a connected stream socket for telnet, a terminal for serial).  False with
// `error` set otherwise.
bool check_handle(const DropFile& drop, std::string& error);

// More minutes left than this is no limit (and would not fit the clock).
constexpr long MOST_MINUTES_LEFT = 10L * 366 * 24 * 60;

// How long the caller may stay, from the drop file's minutes left: 0 is no
// time at all, and MOST_MINUTES_LEFT or more is no limit (nullopt).
std::optional<std::chrono::seconds> time_left(long minutes_left);

}  // namespace lightbar::remote
