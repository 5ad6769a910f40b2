// The one line of a call's end, as both hosts write it: the parts a caller
// has, the ending's words, the detail made safe to show.
#include <gtest/gtest.h>

#include <csignal>

#include "calls/ending.h"

namespace lightbar::calls {
namespace {

TEST(CallLine, LeavesOutThePortAndNodeACallerHasNot)
{
    struct Case {
        Party party;
        Ending ending;
        std::string detail;
        std::string line;
    };
    const Case cases[] = {
        {Party{"a local socket", std::nullopt, std::nullopt}, Ending::hung_up, "", "a local socket: hung up, 0.502 s"},
        {Party{"127.0.0.1", 40522, std::nullopt}, Ending::signal, signal_name(SIGTERM),
         "127.0.0.1 port 40522: signal (SIGTERM), 0.502 s"},
        {Party{"\"a\x1b" "b\"", std::nullopt, 2}, Ending::chosen, "\x1b", "\"a\\eb\" node 2: chosen \"\\e\", 0.502 s"},
        {Party{"\"ada\"", std::nullopt, 1}, Ending::idle, "", "\"ada\" node 1: idle, 0.502 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call_line(c.party, c.ending, c.detail, 0.5024), c.line);
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(signal_name(99), "signal 99");
}

}  // namespace
}  // namespace lightbar::calls
