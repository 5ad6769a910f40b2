// What each protocol session tells of the caller's terminal before its
// client has said anything, and that asking only sends where the protocol
// asks.  (What telnet's and SSH's clients tell is in their own tests.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "remote/protocol_session.h"
#include "remote/telnet.h"
#include "remote/web.h"
#include "tests/support/caller_terminal.h"

namespace lightbar::remote {
namespace {

TEST(ProtocolSession, TellsTheCallersTerminalAsItsProtocolKnowsIt)
{
    const WebSetup web;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ProtocolSession>()> make;
        CallerTerminal told;
        bool asks;  // ask_terminal() has something to send
    };
    const Case cases[] = {
        {"bytes as they are: nothing, and nothing to wait for", [] { return std::make_unique<RawSession>(); },
         {0, 0, 0, "", true, true}, false},
        {"telnet for the menu: nothing yet", [] { return std::make_unique<TelnetSession>(); },
         {0, 0, 0, "", false, false}, true},
        {"telnet for a door: nothing yet", [] { return std::make_unique<TelnetSession>(true); },
         {0, 0, 0, "", false, false}, true},
        {"the web: the page's fixed terminal", [&web] { return std::make_unique<WebSession>(web); },
         {WEB_COLUMNS, WEB_ROWS, 0, "xterm-256color", true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ProtocolSession> session = c.make();
        session->ask_terminal();
        EXPECT_EQ(!session->outgoing().empty(), c.asks);
        EXPECT_EQ(session->terminal(), c.told);
    }
}

}  // namespace
}  // namespace lightbar::remote
