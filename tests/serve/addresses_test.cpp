// The listener's options as text: where to listen, which networks are
// balancers; and the line logged for each caller.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "serve/addresses.h"
#include "serve/lines.h"
#include "serve/listener.h"

namespace {

using namespace lightbar::serve;

// The address and port as the socket address holds them, or the error.
std::string listen_text(const std::string& text)
{
    // Success and failure both come back as one string, so a single table can hold the two kinds
    // of case.
    ListenAddress address;
    std::string error = parse_listen_address(text, address);
    if (!error.empty())
        return "error: " + error;
    // INET6_ADDRSTRLEN is room enough for the longest text of either family.
    char host[INET6_ADDRSTRLEN];
    // The family stored in the socket address tells which structure its bytes hold, and so which
    // cast is right. The port is in network byte order in both and is turned round before it is
    // printed.
    if (address.address.ss_family == AF_INET) {
        auto* four = reinterpret_cast<sockaddr_in*>(&address.address);
        ::inet_ntop(AF_INET, &four->sin_addr, host, sizeof host);
        return std::string("v4 ") + host + " " + std::to_string(ntohs(four->sin_port));
    }
    auto* six = reinterpret_cast<sockaddr_in6*>(&address.address);
    ::inet_ntop(AF_INET6, &six->sin6_addr, host, sizeof host);
    return std::string("v6 ") + host + " " + std::to_string(ntohs(six->sin6_port)) +
           (address.both_families ? " and v4" : "");
}

TEST(ListenAddress, ParsesBothFamiliesAndSaysWhatIsWrong)
{
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1:2323", "v4 127.0.0.1 2323"},
        {"0.0.0.0:23", "v4 0.0.0.0 23"},
        {"[::1]:0", "v6 ::1 0"},
        {"[::]:65535", "v6 :: 65535"},
        {"2323", "v6 :: 2323 and v4"},
        {":2323", "v6 :: 2323 and v4"},
        {"*:23", "v6 :: 23 and v4"},
        {"127.0.0.1", "error: \"127.0.0.1\": no PORT, :PORT, ADDR:PORT or [ADDR6]:PORT"},
        {"65536", "error: \"65536\": no PORT, :PORT, ADDR:PORT or [ADDR6]:PORT"},
        {"127.0.0.1:65536", "error: \"127.0.0.1:65536\" has no port number (0 to 65535) after its last colon"},
        {"127.0.0.1:", "error: \"127.0.0.1:\" has no port number (0 to 65535) after its last colon"},
        {"::1:23", "error: \"::1:23\": an IPv6 address goes in brackets, as in [::1]:23"},
        {"[127.0.0.1]:23", "error: \"[127.0.0.1]:23\": \"127.0.0.1\" is no IPv6 address"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(listen_text(text), expected) << text;
    // A host name is resolved: localhost to a loopback address of either
    // family; a name of the reserved .invalid domain to none, with the
    // resolver's reason (whose wording is the C library's).
    std::string local = listen_text("localhost:23");
    EXPECT_TRUE(local == "v4 127.0.0.1 23" || local == "v6 ::1 23") << local;
    std::string none = listen_text("nosuch.invalid:23");
    const std::string refused = "error: \"nosuch.invalid:23\": \"nosuch.invalid\" is no IPv4 address and no host "
                                "name that resolves (";
    // Compared up to the opening bracket, so the resolver's own words may differ between systems;
    // the next check sees that the bracket is closed.
    EXPECT_EQ(none.substr(0, refused.size()), refused) << none;
    EXPECT_EQ(none.back(), ')') << none;
}

TEST(Network, MatchesAddressesOfBothFamiliesByPrefix)
{
    struct Case {
        const char* network;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"198.18.0.0/15", "198.18.0.1", true},
        {"198.18.0.0/15", "198.19.255.255", true},
        {"198.18.0.0/15", "198.20.0.0", false},
        {"198.18.0.0/15", "::ffff:198.19.0.1", true},  // IPv4 as a dual-stack socket gives it
        {"::ffff:198.18.0.0/111", "198.19.0.1", true},  // an IPv6 prefix over the mapped addresses
        {"::ffff:198.18.0.0/111", "198.20.0.1", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::1", "::1", true},
        {"::/0", "2001:db8::1", true},
        {"::/0", "10.0.0.1", true},
    };
    for (const Case& c : cases) {
        Network network;
        // Fatal, because asking a network that was not parsed whether it contains an address would
        // prove nothing.
        ASSERT_EQ(parse_network(c.network, network), "") << c.network;
        Address16 address;
        ASSERT_TRUE(parse_address16(c.address, address)) << c.address;
        EXPECT_EQ(network.contains(address), c.inside) << c.network << " " << c.address;
    }
    // The largest prefix follows the family as written, 32 or 128, even though both are matched as
    // 16 bytes. A slash with nothing after it is an error and does not mean a single address.
    const std::pair<const char*, const char*> errors[] = {
        {"10.0.0.0/33", "\"10.0.0.0/33\": the prefix after \"/\" is no number from 0 to 32"},
        {"::/129", "\"::/129\": the prefix after \"/\" is no number from 0 to 128"},
        {"10.0.0.0/", "\"10.0.0.0/\": the prefix after \"/\" is no number from 0 to 32"},
        {"balancer/24", "\"balancer/24\": \"balancer\" is no IPv4 or IPv6 address"},
    };
    for (const auto& [text, expected] : errors) {
        Network network;
        EXPECT_EQ(parse_network(text, network), expected) << text;
    }
}

TEST(CallLine, NamesTheCallerTheEndingAndTheDurationWithCallerBytesMadeSafe)
{
    struct Case {
        Caller caller;
        Ending ending;
        std::string detail;
        std::string line;
    };
    // The ending decides how the detail is shown: quoted after "chosen", in brackets after "busy"
    // and "refused", and not at all for a cancelled call without one. Node 0 is printed as "-".
    // Control bytes from the caller are written as \r or \e, so they can neither break the log
    // line in two nor act on a terminal that shows it.
    const Case cases[] = {
        {Caller{"198.18.0.7", 40312, 3}, Ending::chosen, "a", "198.18.0.7 port 40312 node 3: chosen \"a\", 12.346 s"},
        {Caller{"198.18.0.7", 40312, 3}, Ending::chosen, "\r\r", "198.18.0.7 port 40312 node 3: chosen \"\\r\\r\", 12.346 s"},
        {Caller{"2001:db8::7", 1, 12}, Ending::cancelled, "", "2001:db8::7 port 1 node 12: cancelled, 12.346 s"},
        {Caller{"10.0.0.1", 2, 0}, Ending::busy, "limit of 4 per address",
         "10.0.0.1 port 2 node -: busy (limit of 4 per address), 12.346 s"},
        {Caller{"10.0.0.1", 2, 0}, Ending::refused, "bad \x1b[2J header",
         "10.0.0.1 port 2 node -: refused (bad \\e[2J header), 12.346 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call_line(c.caller, c.ending, c.detail, 12.3456), c.line);
}

// Lines are taken lowest free first, up to the most; a limit of a billion
// costs nothing until callers come.
TEST(Nodes, TakesTheLowestFreeLineUpToTheMost)
{
    Nodes nodes(1000000000);
    EXPECT_EQ(nodes.take(), 1);
    EXPECT_EQ(nodes.take(), 2);
    EXPECT_EQ(nodes.take(), 3);
    nodes.give_back(2);
    nodes.give_back(3);
    EXPECT_EQ(nodes.take(), 2);
    EXPECT_EQ(nodes.take(), 3);
    EXPECT_EQ(nodes.take(), 4);
    // Now a gap lies at each end of the lines in use, with 2 and 3 held between them. The next
    // takes must give 1 and then 4 again, not 5.
    nodes.give_back(1);
    nodes.give_back(4);
    EXPECT_EQ(nodes.take(), 1);
    EXPECT_EQ(nodes.take(), 4);

    // A small limit shows the boundary: one line taken is not full, two are, and giving one back
    // makes room at once. The line returned was 1, so 1 comes out again.
    Nodes two(2);
    EXPECT_FALSE(two.full());
    int first = two.take();
    two.take();
    EXPECT_TRUE(two.full());
    two.give_back(first);
    EXPECT_FALSE(two.full());
    EXPECT_EQ(two.take(), 1);
}

}  // namespace
