// The sysop's status line on its own: its text, and the minutes left as
// the line counts them and when it counts them again.
#include <gtest/gtest.h>

#include "run/status_line.h"

namespace lightbar::run {
namespace {

using namespace std::chrono_literals;

TEST(StatusLineText, NamesWhoIsOnTheNodeAndTheMinutesInEightyColumns)
{
    auto padded = [](std::string text) {
        text.resize(80, ' ');
        return text;
    };
    const std::pair<std::string, std::string> cases[] = {
        {status_text({"adap", 7}, 30), padded(" On: adap   Node: 7   Minutes left: 30")},
        {status_text({"127.0.0.1 port 4000", 0}, std::nullopt),
         padded(" On: 127.0.0.1 port 4000   Minutes left: no limit")},
        {status_text({"", 0}, 0), padded(" On: (unknown)   Minutes left: 0")},
        // An alias from the drop file cannot move the cursor or colour the console.
        {status_text({"x\x1b[2J", 1}, 5), padded(" On: x\\e[2J   Node: 1   Minutes left: 5")},
        {status_text({std::string(100, 'a'), 1}, 5), " On: " + std::string(75, 'a')},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(StatusLineMinutes, APartMinuteCountsWholeAndTheCountGoesDownOnTheMinute)
{
    const session::Clock::time_point now{};
    struct Case {
        session::Clock::duration left;
        long minutes;
        std::chrono::milliseconds next_change;
    };
    const Case cases[] = {
        {30min, 30, 60000ms},         // 30 whole minutes: 29 in one minute
        {29min + 59s, 30, 59000ms},   // a part minute counts whole
        {1s, 1, 1000ms},
        {500ms, 1, 500ms},
        {0s, 0, 60000ms},             // time is up: nothing more changes
        {-5s, 0, 60000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.left).count());
        EXPECT_EQ(minutes_left(now + c.left, now), c.minutes);
        EXPECT_EQ(until_minutes_change(now + c.left, now), c.next_change);
    }
}

}  // namespace
}  // namespace lightbar::run
