/*
 * Turns a limit into words, milliseconds going through the seconds form.
 */
#include "session/pacing.h"

#include <cstdio>

namespace lightbar::session {

std::string seconds_text(std::chrono::milliseconds limit) { return seconds_text(static_cast<double>(limit.count()) / 1000); }

std::string seconds_text(double seconds)
{
    char number[32];
    // %g drops trailing zeros: 200 ms gives "0.2 seconds", 1000 ms "1 second".
    std::snprintf(number, sizeof number, "%g", seconds);
    return std::string(number) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace lightbar::session
