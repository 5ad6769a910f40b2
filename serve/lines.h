// A call as the listener holds it, from the moment it takes a line (a
// node) to the line given back.  Not for use outside serve/.
#pragma once

#include <chrono>

#include "serve/addresses.h"
#include "serve/listener.h"

namespace lightbar::serve {

using Clock = std::chrono::steady_clock;

struct Session {
    Caller caller;
    Address16 address;  // as the limit per address counts it
    Clock::time_point start;
    bool logged = true;  // false for a balancer's own check
};

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace lightbar::serve
