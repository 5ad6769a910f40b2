// The host's clock for the plug-in's polls.  The plug-in counts empty polls
// as its only clock (ESC_WAIT_POLLS of them after ESC decide a lone ESC), so
// every host paces its empty polls in time, from the one figure
// ESC_WAIT_MICROSECONDS: the first empty poll after a key may wait
// FIRST_WAIT (the one poll the plug-in gives the final letter after ESC
// "[", so that a sequence whose bytes arrive in two pieces still decodes),
// each further one STEP more, so that ESC_WAIT_POLLS of them last ESC_WAIT.
// After FAST_POLLS empty polls in a row nothing is pending and a poll may
// wait for input as long as it takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "host/keys.h"

namespace lightbar::session {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds ESC_WAIT{ESC_WAIT_MICROSECONDS};
constexpr std::chrono::microseconds FIRST_WAIT{40000};
constexpr std::chrono::microseconds STEP = (ESC_WAIT - FIRST_WAIT) / ESC_WAIT_POLLS;
static_assert(FIRST_WAIT + STEP * ESC_WAIT_POLLS == ESC_WAIT, "the steps fill the wait after ESC exactly");

static_assert(FAST_POLLS > ESC_WAIT_POLLS, "the fast polls outlast the wait after ESC");

// The sysop console's own wait: how long a console key sequence may stay
// incomplete before its bytes count as plain characters.  A console is a
// local terminal, whose sequences arrive whole.
constexpr std::chrono::milliseconds CONSOLE_ESC_WAIT{50};

// Seconds as a whole number of milliseconds, rounded up and never 0 for a
// positive figure (a limit given as 0.0001 s still waits).
constexpr std::chrono::milliseconds milliseconds_of(double seconds)
{
    double ms = seconds * 1000;
    long long whole = static_cast<long long>(ms);
    if (whole < ms)
        ++whole;
    return std::chrono::milliseconds(seconds > 0 && whole < 1 ? 1 : whole);
}

// The earlier of two deadlines, where none is no deadline.
inline std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                                std::optional<Clock::time_point> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// A limit as a person reads it: "30 seconds", "1 second", "0.2 seconds".
std::string seconds_text(std::chrono::milliseconds limit);
// A limit as it was given: "0.0004 seconds" where the wait is 1 ms.
std::string seconds_text(double seconds);

}  // namespace lightbar::session
