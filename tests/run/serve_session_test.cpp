// A call's parts on their own: how a run's end becomes the ending the
// listener logs, and the name of a call's result file.
#include <gtest/gtest.h>

#include <ostream>

#include "run/exit_status.h"
#include "run/served_end.h"
#include "run/serve_session.h"

namespace lightbar::calls {

// An ending as a failed comparison shows it: its value and its name.
void PrintTo(Ending ending, std::ostream* out)
{
    *out << static_cast<int>(ending) << " (" << ending_name(ending) << ")";
}

}  // namespace lightbar::calls

namespace lightbar::run {
namespace {

using session::SessionEnd;
using calls::Ending;

TEST(CallEnding, EachEndOfARunIsTheEndingTheListenerLogs)
{
    struct Case {
        int status;
        SessionEnd reason;
        std::string keys;
        Ending ending;
        std::string key;  // with Ending::chosen
    };
    const Case cases[] = {
        {EXIT_HANDED_BACK, SessionEnd::none, "o", Ending::chosen, "o"},
        {EXIT_OTHER_KEY, SessionEnd::none, "\x13", Ending::chosen, "\x13"},
        {EXIT_HANDED_BACK, SessionEnd::none, "q", Ending::cancelled, ""},   // a quit key
        {EXIT_HANDED_BACK, SessionEnd::none, "qq", Ending::chosen, "qq"},   // not one quit key
        {EXIT_CANCELLED, SessionEnd::none, "\x1b", Ending::cancelled, ""},
        {EXIT_HUNG_UP, SessionEnd::closed, "", Ending::hung_up, ""},
        {EXIT_HUNG_UP, SessionEnd::none, "", Ending::hung_up, ""},
        {EXIT_HUNG_UP, SessionEnd::write_timeout, "", Ending::write_timeout, ""},
        {EXIT_HUNG_UP, SessionEnd::idle, "", Ending::idle, ""},
        {EXIT_HUNG_UP, SessionEnd::time_up, "", Ending::idle, ""},
        {EXIT_HUNG_UP, SessionEnd::protocol, "", Ending::protocol_error, ""},
        {EXIT_HUNG_UP, SessionEnd::signal, "", Ending::signal, ""},
        {EXIT_FAILED, SessionEnd::none, "o", Ending::failed, ""},
        {EXIT_USAGE, SessionEnd::none, "", Ending::failed, ""},
        {EXIT_IMAGE_FAULT, SessionEnd::none, "", Ending::failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.keys);
        calls::CallEnd end = call_ending(c.status, c.reason, c.keys, "q$");
        EXPECT_EQ(end.ending, c.ending);
        EXPECT_EQ(end.detail, c.key);
    }
}

TEST(ResultFileName, NamesTheTimeTheNodeAndThePeer)
{
    serve::Caller caller{"127.0.0.1", 40312, 3};
    EXPECT_EQ(result_file_name(1798545781, caller), "20261229T120301Z-node3-127.0.0.1-40312");
    serve::Caller six{"::1", 5, 12};
    EXPECT_EQ(result_file_name(0, six), "19700101T000000Z-node12-::1-5");
}

}  // namespace
}  // namespace lightbar::run
