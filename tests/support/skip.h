// Tests that need a tool or a capability of the machine.  A tool that
// tools/setup.sh installs must be there under CI (CI=true in the
// environment): missing, the test fails there, and is skipped with one line
// elsewhere.  A capability the machine itself may lack (pseudo-terminals, a
// user to drop privileges to) may skip anywhere, with one plain line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lightbar::testing {

// Whether the tests run under CI.
inline bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

}  // namespace lightbar::testing

// `path` is where the build found the tool `name` ("" when it did not).
#define LIGHTBAR_REQUIRE_TOOL(path, name)                                             \
    do {                                                                              \
        if (std::string(path).empty()) {                                              \
            if (::lightbar::testing::under_ci())                                      \
                FAIL() << name << " is not installed (tools/setup.sh installs it)";   \
            GTEST_SKIP() << name << " is not installed";                              \
        }                                                                             \
    } while (0)
