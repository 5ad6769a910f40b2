// The PROXY protocol header at the start of a connection from a balancer:
// good headers of both versions, whole and in pieces cut at every byte, and
// the malformed ones with the line that says why.
#include <gtest/gtest.h>

#include <string>

#include "serve/proxy_header.h"

namespace lightbar::serve {
namespace {

using namespace std::string_literals;

// The s suffix matters: built from a plain C string this would end at the NUL in the fifth place.
// All 12 bytes are needed, since v2() and several cases below count on them.
const std::string SIGNATURE = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: version and command, family and transport, then the
// block with its length in front.
std::string v2(unsigned char version_command, unsigned char family, const std::string& block)
{
    // The result is 16 bytes in front of the block: 12 of signature, one for version and command,
    // one for family and transport, two of length. Nothing here checks the arguments, so the
    // malformed cases can use it too.
    std::string header = SIGNATURE;
    // The high four bits are the version and the low four the command: 0x21 is version 2, PROXY;
    // 0x20 is version 2, LOCAL; 0x31 is the unknown version 3.
    header += static_cast<char>(version_command);
    // Split the same way: 0x11 is IPv4 over a stream, 0x21 IPv6 over a stream, and 0x12 IPv4 with
    // transport 2, which the parser must refuse.
    header += static_cast<char>(family);
    // The length goes high byte first and leaves out the 16 bytes before the block. A block of 520
    // bytes gives 0x02 0x08. Two bytes hold at most 65535, so a longer block would get a wrong
    // length.
    header += static_cast<char>(block.size() >> 8);
    header += static_cast<char>(block.size() & 0xFF);
    return header + block;
}

// Source address, destination address, source port, destination port, 12 bytes in network order:
// 0x9d78 is 40312 and 0x0017 is 23. The s suffix covers the joined literals and keeps their zero
// bytes.
const std::string IPV4_BLOCK = "\xc6\x12\x00\x07" "\xc6\x12\x00\x01" "\x9d\x78" "\x00\x17"s;  // 198.18.0.7:40312 -> 198.18.0.1:23
// The same order with 16-byte addresses, so 36 bytes in all.
const std::string IPV6_BLOCK = "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07"
                               "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01"
                               "\x9d\x78" "\x00\x17"s;  // [2001:db8::7]:40312 -> [2001:db8::1]:23

// One header and what the parser must make of it. Where the family is unknown, the addresses are
// expected as empty text and the ports as 0, even if the header carried some.
struct Good {
    const char* name;
    std::string header;
    int version;
    bool local;
    ProxyFamily family;
    std::string source;  // address text
    uint16_t source_port;
    std::string destination;
    uint16_t destination_port;
};

// What a caller sends after the header: it must come out of rest() unchanged.
const std::string CALLER_BYTES = "\xff\xfb\x01hello"s;

// Shared by the whole and the cut tests. It has to return void because ASSERT_EQ leaves by a plain
// return; that ends this helper alone, and the calling loop goes on to its next case.
void expect_header(const Good& c, const ProxyHeader& header)
{
    // The other fields are worth comparing only once the header is done, so a failure stops here
    // and shows the parser's own error.
    ASSERT_EQ(header.status, ProxyStatus::done) << header.error;
    EXPECT_EQ(header.error, "");
    // The length must stop at the header's end even when the caller's bytes follow in the same
    // buffer, for it tells where those bytes begin.
    EXPECT_EQ(header.length, c.header.size());
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.local, c.local);
    EXPECT_EQ(header.family, c.family);
    EXPECT_EQ(address_text(header.family, header.source), c.source);
    EXPECT_EQ(header.source.port, c.source_port);
    EXPECT_EQ(address_text(header.family, header.destination), c.destination);
    EXPECT_EQ(header.destination.port, c.destination_port);
}

// These rows are built when the program starts, using SIGNATURE and the two blocks, so they must
// stay below them in this file. The limits are met exactly: 14 + 91 + 2 is 107 bytes for version
// 1, and 16 + 12 + 3 + 505 is 536 for version 2, where 0x01f9 is the 505 of the padding's length.
const Good GOOD[] = {
    {"v1 TCP4", "PROXY TCP4 198.18.0.7 198.18.0.1 40312 23\r\n", 1, false, ProxyFamily::ipv4,
     "198.18.0.7", 40312, "198.18.0.1", 23},
    {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 40312 23\r\n", 1, false, ProxyFamily::ipv6,
     "2001:db8::7", 40312, "2001:db8::1", 23},
    {"v1 ports 0 and 65535", "PROXY TCP4 0.0.0.0 255.255.255.255 0 65535\r\n", 1, false, ProxyFamily::ipv4,
     "0.0.0.0", 0, "255.255.255.255", 65535},
    {"v1 UNKNOWN alone", "PROXY UNKNOWN\r\n", 1, false, ProxyFamily::unknown, "", 0, "", 0},
    {"v1 UNKNOWN with addresses, ignored", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", 1, false,
     ProxyFamily::unknown, "", 0, "", 0},
    {"v1 of the longest length, 107 bytes", "PROXY UNKNOWN " + std::string(91, 'x') + "\r\n", 1, false,
     ProxyFamily::unknown, "", 0, "", 0},
    {"v1 the longest TCP6 line",
     "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
     1, false, ProxyFamily::ipv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
    {"v2 TCP over IPv4", v2(0x21, 0x11, IPV4_BLOCK), 2, false, ProxyFamily::ipv4, "198.18.0.7", 40312,
     "198.18.0.1", 23},
    {"v2 TCP over IPv6", v2(0x21, 0x21, IPV6_BLOCK), 2, false, ProxyFamily::ipv6, "2001:db8::7", 40312,
     "2001:db8::1", 23},
    {"v2 with extensions: a name, an empty one, padding",
     v2(0x21, 0x11, IPV4_BLOCK + "\x02\x00\x07" "example" "\x05\x00\x00" "\x04\x00\x03\0\0\0"s), 2, false,
     ProxyFamily::ipv4, "198.18.0.7", 40312, "198.18.0.1", 23},
    {"v2 LOCAL, as a health check sends it", v2(0x20, 0x00, ""), 2, true, ProxyFamily::unknown, "", 0, "", 0},
    {"v2 LOCAL with a block, not read", v2(0x20, 0x11, IPV4_BLOCK), 2, true, ProxyFamily::unknown, "", 0, "", 0},
    {"v2 PROXY with an unspecified family", v2(0x21, 0x00, ""), 2, false, ProxyFamily::unknown, "", 0, "", 0},
    {"v2 of the largest length, 536 bytes", v2(0x21, 0x11, IPV4_BLOCK + "\x04\x01\xf9"s + std::string(505, '\0')),
     2, false, ProxyFamily::ipv4, "198.18.0.7", 40312, "198.18.0.1", 23},
};

TEST(ProxyHeader, GoodHeadersWhole)
{
    for (const Good& c : GOOD) {
        SCOPED_TRACE(c.name);
        expect_header(c, parse_proxy_header(c.header));
        // The caller's bytes after it are no part of it.
        expect_header(c, parse_proxy_header(c.header + CALLER_BYTES));
    }
}

TEST(ProxyHeader, GoodHeadersCutAtEveryByte)
{
    for (const Good& c : GOOD) {
        SCOPED_TRACE(c.name);
        std::string stream = c.header + CALLER_BYTES;
        // The bound is inclusive, so the empty start and the full stream are both tried. For
        // "PROXY UNKNOWN\r\n", 15 bytes before the caller's 8, cuts 0 to 14 need more and cuts 15
        // to 23 are done.
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
            // Every start of a header is need-more, never done or an error;
            // once it is whole, the caller's bytes after it change nothing.
            ProxyHeader start = parse_proxy_header(stream.substr(0, cut));
            if (cut < c.header.size())
                EXPECT_EQ(start.status, ProxyStatus::need_more) << start.error;
            else
                expect_header(c, start);
        }
    }
}

// The error is compared as a whole string, so a change to the parser's wording has to be made here
// as well.
struct Bad {
    const char* name;
    std::string bytes;
    std::string error;
};

TEST(ProxyHeader, MalformedHeadersAndWhy)
{
    // Expected when the bytes fit neither the start of a version 1 line nor the version 2
    // signature, even if they differ just in the last of its 12 bytes.
    const std::string none = "the connection does not start with a PROXY protocol header";
    const std::string tcp4_fields =
        "the PROXY TCP4 line needs a source and a destination address and port, one space apart";
    // Offsets in the messages count from 0: in "PROXY UNKNOWN\n" the LF is at 13. A line with no
    // CR fails at 106 bytes already, as CR LF can no longer end by 107. The length 0xffff is
    // refused from the first 16 bytes, 65535 + 16 being 65551, without waiting for the block. In
    // the last case the literal is split before "abcd" because those letters are hex digits and
    // would otherwise join the \x05 escape.
    const Bad cases[] = {
        {"a caller's own first bytes", "\xff\xfd\x01"s, none},
        {"a lower-case line", "proxy TCP4 1.2.3.4 1.2.3.5 1 2\r\n", none},
        {"PROXY without its space", "PROXY\r\n", none},
        {"a broken v2 signature", "\r\n\r\n\0\r\nQUIT\r"s, none},
        {"an HTTP request", "GET / HTTP/1.0\r\n", none},
        {"v1 protocol UDP4", "PROXY UDP4 1.2.3.4 1.2.3.5 1 2\r\n",
         "the PROXY line names protocol \"UDP4\": only TCP4, TCP6 and UNKNOWN are known"},
        {"v1 no protocol", "PROXY \r\n", "the PROXY line names protocol \"\": only TCP4, TCP6 and UNKNOWN are known"},
        {"v1 a field missing", "PROXY TCP4 1.2.3.4 1.2.3.5 1\r\n", tcp4_fields},
        {"v1 a field too many", "PROXY TCP4 1.2.3.4 1.2.3.5 1 2 3\r\n", tcp4_fields},
        {"v1 two spaces", "PROXY TCP4 1.2.3.4  1.2.3.5 1 2\r\n", tcp4_fields},
        {"v1 a trailing space", "PROXY TCP4 1.2.3.4 1.2.3.5 1 2 \r\n", tcp4_fields},
        {"v1 IPv6 under TCP4", "PROXY TCP4 ::1 ::2 1 2\r\n",
         "the PROXY line's source address \"::1\" is no IPv4 address"},
        {"v1 IPv4 under TCP6", "PROXY TCP6 ::1 1.2.3.4 1 2\r\n",
         "the PROXY line's destination address \"1.2.3.4\" is no IPv6 address"},
        {"v1 an octet over 255", "PROXY TCP4 1.2.3.256 1.2.3.5 1 2\r\n",
         "the PROXY line's source address \"1.2.3.256\" is no IPv4 address"},
        {"v1 a host name", "PROXY TCP4 localhost 1.2.3.5 1 2\r\n",
         "the PROXY line's source address \"localhost\" is no IPv4 address"},
        {"v1 a port over 65535", "PROXY TCP4 1.2.3.4 1.2.3.5 65536 2\r\n",
         "the PROXY line's source port \"65536\" is no port number (0 to 65535)"},
        {"v1 a port with a leading zero", "PROXY TCP4 1.2.3.4 1.2.3.5 1 023\r\n",
         "the PROXY line's destination port \"023\" is no port number (0 to 65535)"},
        {"v1 a signed port", "PROXY TCP4 1.2.3.4 1.2.3.5 +1 2\r\n",
         "the PROXY line's source port \"+1\" is no port number (0 to 65535)"},
        {"v1 LF alone", "PROXY UNKNOWN\n", "the PROXY line holds a byte that is not printable text, at offset 13"},
        {"v1 CR without LF", "PROXY UNKNOWN\rx", "the PROXY line holds a CR that is not followed by LF"},
        {"v1 a NUL", "PROXY TCP4\0"s, "the PROXY line holds a byte that is not printable text, at offset 10"},
        {"v1 a byte over 127", "PROXY TCP4 \xc3\xa9"s,
         "the PROXY line holds a byte that is not printable text, at offset 11"},
        {"v1 no end in 107 bytes", "PROXY UNKNOWN " + std::string(92, 'x'),
         "the PROXY line does not end within 107 bytes"},
        {"v1 its CR LF past 107 bytes", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n",
         "the PROXY line does not end within 107 bytes"},
        {"v2 version 1 in the binary form", v2(0x11, 0x11, IPV4_BLOCK),
         "the PROXY header is of version 1: only versions 1 and 2 are known"},
        {"v2 version 3", v2(0x31, 0x11, IPV4_BLOCK),
         "the PROXY header is of version 3: only versions 1 and 2 are known"},
        {"v2 command 2", v2(0x22, 0x11, IPV4_BLOCK), "the PROXY header's command 2 is neither LOCAL (0) nor PROXY (1)"},
        {"v2 over 536 bytes", v2(0x21, 0x11, IPV4_BLOCK + "\x04\x01\xfa"s + std::string(506, '\0')),
         "the PROXY header is 537 bytes long: at most 536 are accepted"},
        {"v2 the longest length field", SIGNATURE + "\x21\x11\xff\xff"s,
         "the PROXY header is 65551 bytes long: at most 536 are accepted"},
        {"v2 UDP", v2(0x21, 0x12, IPV4_BLOCK), "the PROXY header's transport 2 is not a stream (TCP)"},
        {"v2 unspecified transport", v2(0x21, 0x10, IPV4_BLOCK), "the PROXY header's transport 0 is not a stream (TCP)"},
        {"v2 local-socket addresses", v2(0x21, 0x31, std::string(216, '\0')),
         "the PROXY header gives local-socket addresses: only IPv4 and IPv6 callers are served"},
        {"v2 family 4", v2(0x21, 0x41, IPV4_BLOCK), "the PROXY header's address family 4 is unknown"},
        {"v2 IPv4 block too short", v2(0x21, 0x11, IPV4_BLOCK.substr(0, 11)),
         "the PROXY header's 11 bytes of addresses are too few for IPv4 (12 are needed)"},
        {"v2 IPv4 block under IPv6", v2(0x21, 0x21, IPV4_BLOCK),
         "the PROXY header's 12 bytes of addresses are too few for IPv6 (36 are needed)"},
        {"v2 an extension cut in its type and length", v2(0x21, 0x11, IPV4_BLOCK + "\x04\x00"s),
         "the PROXY header's extensions are cut off"},
        {"v2 an extension longer than the block", v2(0x21, 0x11, IPV4_BLOCK + "\x04\x00\x05" "abcd"s),
         "the PROXY header's extensions are cut off"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHeader header = parse_proxy_header(c.bytes);
        EXPECT_EQ(header.status, ProxyStatus::error);
        EXPECT_EQ(header.error, c.error);
        // A refused header claims no bytes, so its length cannot be used to skip ahead in the
        // stream.
        EXPECT_EQ(header.length, 0u);

        // More bytes after it give the same error.
        ProxyHeader longer = parse_proxy_header(c.bytes + "more");
        // An error is final: reading on must neither turn it back into need-more nor change the
        // reason given.
        EXPECT_EQ(longer.status, ProxyStatus::error);
        EXPECT_EQ(longer.error, c.error);
    }
}

TEST(ProxyHeader, StartsThatNeedMore)
{
    // Several of these stop one byte short of a decision. A CR at the end may still get its LF,
    // while the malformed "\rx" above cannot; the signature with three more bytes lacks half its
    // length field; and 27 bytes are one fewer than the 16 + 12 of the whole header.
    const std::string starts[] = {"", "P", "PROXY", "PROXY TCP4 1.2.3.4", "PROXY UNKNOWN\r", "\r",
                                  SIGNATURE.substr(0, 7), SIGNATURE, SIGNATURE + "\x21\x11\x00"s,
                                  v2(0x21, 0x11, IPV4_BLOCK).substr(0, 27)};
    for (const std::string& start : starts) {
        SCOPED_TRACE(start);
        ProxyHeader header = parse_proxy_header(start);
        EXPECT_EQ(header.status, ProxyStatus::need_more);
        // Waiting for more is not a failure, so no reason may be set yet.
        EXPECT_EQ(header.error, "");
    }
}

TEST(ProxyHeader, WhatAConnectionsFirstBytesResemble)
{
    // The answer is yes once "PROXY " with its space or all 12 signature bytes are there, maybe
    // while the bytes are a shorter start of either, and no from the first byte that differs. Yes
    // does not mean well formed: "PROXY TCP4" gets it with the rest of the line still to come.
    const std::pair<std::string, Resemblance> cases[] = {
        {"", Resemblance::maybe},
        {"P", Resemblance::maybe},
        {"PROXY", Resemblance::maybe},
        {"PROXY ", Resemblance::yes},
        {"PROXY TCP4", Resemblance::yes},
        {"PRO\xff", Resemblance::no},
        {"\xff\xfb\x01", Resemblance::no},  // a telnet client's first negotiation
        {"\r\n", Resemblance::maybe},
        {SIGNATURE.substr(0, 11), Resemblance::maybe},
        {SIGNATURE, Resemblance::yes},
        {"\r\n\r\n\0\r\nQUIX"s, Resemblance::no},
    };
    // The bytes are printed through PrintToString because they hold NULs and control characters,
    // which would garble a failure message.
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(resembles_proxy_header(bytes), expected) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace lightbar::serve
