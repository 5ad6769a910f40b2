#include "session/pacing.h"

#include <cstdio>

namespace lightbar::session {

std::string seconds_text(std::chrono::milliseconds limit)
{
    double seconds = static_cast<double>(limit.count()) / 1000;
    char number[32];
    std::snprintf(number, sizeof number, "%g", seconds);
    return std::string(number) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace lightbar::session
