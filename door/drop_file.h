// The DOOR32.SYS drop file a door is started with, written for each door:
// how the caller is connected (the door's own terminal, or the connection
// handed to the door at DROP_FILE_HANDLE), who is calling, the time left and
// the node.  remote/door32.h reads the same layout.
#pragma once

#include <string>

namespace lightbar::door {

// The descriptor a door in socket mode finds the caller's connection at.
constexpr int DROP_FILE_HANDLE = 3;

struct DropFacts {
    bool socket = false;     // the door has the connection, not a terminal
    std::string name;        // the caller's name; "" when the transport gives none
    int node = 0;
    long seconds_left = -1;  // -1: no time limit
};

// The text of the drop file.
std::string drop_file_text(const DropFacts& facts);

// Writes it to `path`, readable by its owner only; false with `error` set.
bool write_drop_file(const std::string& path, const DropFacts& facts, std::string& error);

}  // namespace lightbar::door
