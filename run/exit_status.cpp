/*
 * Builds the exit status section of the help from the enum's values, so the numbers shown follow
 * the enum.
 */
#include "run/exit_status.h"

namespace lightbar {
namespace {

struct StatusLine {
    const char* status;  // a number, or a form such as "128+N"
    const char* meaning;
};

// LINES keeps pointers into these strings, so this array must stay above it: objects in one file
// are initialised in order of definition.
const std::string NUMBER[] = {
    std::to_string(EXIT_HANDED_BACK), std::to_string(EXIT_FAILED),    std::to_string(EXIT_USAGE),
    std::to_string(EXIT_HUNG_UP),     std::to_string(EXIT_IMAGE_FAULT), std::to_string(EXIT_OTHER_KEY),
    std::to_string(EXIT_CANCELLED),
};

const StatusLine LINES[] = {
    {NUMBER[0].c_str(), "the hotkey of an item (chosen with Enter, or typed)"},
    {NUMBER[1].c_str(), "the terminal could not be set up, or output could not be written"},
    {NUMBER[2].c_str(), "usage error, the configuration cannot be read, or the art is refused"},
    {NUMBER[3].c_str(), "hang-up: the input ended before a key was handed back"},
    {NUMBER[4].c_str(), "the --image could not be run in the emulated host"},
    {NUMBER[5].c_str(), "another key: a character no item has, or Ctrl+S's two carriage returns"},
    {NUMBER[6].c_str(), "cancelled: Escape or Ctrl+C"},
    {"128+N", "ended by signal N"},
};

// Must be at least the length of the longest status: "128+N" takes 5 and gets 2 spaces, "130" gets
// 4; a status over 7 would wrap the unsigned subtraction.
constexpr size_t STATUS_COLUMN = 7;

}  // namespace

std::string run_exit_statuses()
{
    std::string help = "Exit status:";
    for (const StatusLine& line : LINES) {
        std::string status = line.status;
        help += "\n  " + status + std::string(STATUS_COLUMN - status.size(), ' ') + line.meaning;
    }
    return help;
}

}  // namespace lightbar
