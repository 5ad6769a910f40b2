// The driver: the run from its entry, the key dispatch and the ways out.
#include <gtest/gtest.h>

#include "recording_host.h"

using namespace lightbar;
using namespace lightbar::testing;

namespace {

const std::string two_items = grid_config(1, 2);

TEST(Driver, DownThenEnterHandsBackSecondHotkey)
{
    RunRecord r = run_menu(two_items, typed("\x1b[B\r"));
    EXPECT_EQ(r.end, RunEnd::returned);
    ASSERT_EQ(r.keystrokes, std::vector<uint16_t>{'B'});
    // Closing colours come last, before the keystroke.
    EXPECT_EQ(r.screen.substr(r.screen.size() - 12), "\x1b[0;30m\x1b[40m");
}

}  // namespace
