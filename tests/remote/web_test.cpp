// The web layer on its own: a browser's requests against the whole answer,
// and a WebSocket's frames, good and bad, against the keys that reach the
// menu and every frame that goes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "remote/web.h"
#include "tests/support/websocket_frames.h"

namespace lightbar::remote {
namespace {

// KEY and ACCEPT belong together: the accept value is computed from the key the client sent, so a
// change to one needs the matching change to the other, or each handshake expected to succeed here
// fails its comparison.
const std::string KEY = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // RFC 6455's own example

// An entry holds the content type, the bytes, and the name given to `read`. An entry with bytes
// leaves that name empty, and an entry with a name leaves the bytes empty. The origins default to
// none, which selects the rule that a page must come from the host it calls.
WebSetup setup(std::vector<std::string> origins = {})
{
    WebSetup web;
    web.files["/"] = {"text/html; charset=utf-8", "<p>page</p>", ""};
    web.files["/index.html"] = web.files["/"];
    web.files["/term.js"] = {"text/javascript; charset=utf-8", "js", ""};
    // Files read when asked for: one that can be, one that cannot.
    web.files["/later.css"] = {"text/css; charset=utf-8", "", "later"};
    web.files["/gone.css"] = {"text/css; charset=utf-8", "", "gone"};
    // Stands in for the disk: "later" yields its bytes and true, while another name empties
    // `bytes` and returns false. That false is what the request for /gone.css turns into a 500.
    web.read = [](const std::string& source, std::string& bytes) {
        bytes = source == "later" ? "p {}" : "";
        return source == "later";
    };
    web.origins = std::move(origins);
    return web;
}

// `extra` goes in after the fixed headers and must bring its own line end, because the last \r\n
// here is the blank line that closes the headers. An empty `extra` gives a request without Origin.
// The default Origin names the same host and port as Host, so it passes when no origins are set.
// Connection lists keep-alive first, so Upgrade has to be found inside a list.
std::string upgrade(const std::string& extra = "Origin: http://bbs.example:8080\r\n")
{
    return "GET /ws HTTP/1.1\r\nHost: bbs.example:8080\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: " + KEY + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// Must stay below ACCEPT: globals of one source file are initialised in the order they are
// defined, and this one copies ACCEPT's text.
const std::string SWITCHED = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + ACCEPT + "\r\n\r\n";

// Sessions are compared with this byte for byte, so the header order counts: `extra` stands
// between Content-Length and Connection and brings its own \r\n. The length is taken from `body`,
// so a reworded message needs no new count.
std::string answer(int status, const std::string& reason, const std::string& type, const std::string& body,
                   const std::string& extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// A frame as a client sends it: masked unless said otherwise.
std::string frame(uint8_t first, const std::string& payload, bool masked = true)
{
    // `first` goes through unchecked so that cases can build illegal frames. Its high bit marks
    // the last fragment and its low four bits are the opcode: 0x01 begins a text message that goes
    // on, and 0x80 is a continuation that ends it.
    return websocket::frame(first, payload, masked);
}
std::string text(const std::string& payload) { return frame(0x81, payload); }
using websocket::server_frame;

std::string close_frame(int code)
{
    // The code travels high byte first: 1000 is 0x03E8, sent as 0x03 0xE8. The braces make a
    // string of these two characters; parentheses would pick the constructor that repeats one
    // character.
    return server_frame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
}

struct RequestCase {
    const char* name;
    std::string request;
    // Empty means the Origin is held against the Host header, ignoring scheme and letter case. A
    // list replaces that rule instead of adding to it, so the page's own origin then gets a 403
    // unless it is listed.
    std::vector<std::string> origins;
    std::string reply;  // every byte that goes back
    // Tells which flag the session must show: `open` neither, `answered` finished() alone,
    // `refused` broken() alone.
    enum End { open, answered, refused } end;
};

TEST(WebSession, RequestsGetTheirWholeAnswer)
{
    const std::string text_plain = "text/plain";
    // Two cases edit a handshake in place: upgrade("") returns the same text on each call, so an
    // offset found in one copy fits the other, and 11 is the length of "Version: 13". In the
    // oversized case the header's value alone fills the limit, so the request line and the header
    // name push it over.
    const RequestCase cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", {},
         answer(200, "OK", "text/html; charset=utf-8", "<p>page</p>", "Cache-Control: no-cache\r\n"), RequestCase::answered},
        {"a file of the page, with a query", "GET /term.js?v=1 HTTP/1.1\r\n\r\n", {},
         answer(200, "OK", "text/javascript; charset=utf-8", "js", "Cache-Control: no-cache\r\n"), RequestCase::answered},
        {"a file read when asked for", "GET /later.css HTTP/1.1\r\n\r\n", {},
         answer(200, "OK", "text/css; charset=utf-8", "p {}", "Cache-Control: no-cache\r\n"), RequestCase::answered},
        {"a file that cannot be read", "GET /gone.css HTTP/1.1\r\n\r\n", {},
         answer(500, "Internal Server Error", text_plain, "The page's file cannot be read.\n"), RequestCase::refused},
        {"no such file", "GET /etc/passwd HTTP/1.1\r\n\r\n", {},
         answer(404, "Not Found", text_plain, "There is nothing here by that name.\n"), RequestCase::refused},
        {"a POST", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {},
         answer(405, "Method Not Allowed", text_plain, "Only GET is answered here.\n", "Allow: GET\r\n"), RequestCase::refused},
        {"not HTTP", "hello there\r\n\r\n", {},
         answer(400, "Bad Request", text_plain, "The request line is malformed.\n"), RequestCase::refused},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", {},
         answer(505, "HTTP Version Not Supported", text_plain, "Only HTTP/1.1 is spoken here.\n"), RequestCase::refused},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", {},
         answer(400, "Bad Request", text_plain, "A header is malformed.\n"), RequestCase::refused},
        {"the WebSocket without Upgrade", "GET /ws HTTP/1.1\r\nSec-WebSocket-Key: " + KEY +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n", {},
         answer(400, "Bad Request", text_plain,
                "This is a WebSocket: it needs Upgrade, Connection and Sec-WebSocket-Key.\n"), RequestCase::refused},
        {"a key that is no 16 bytes", upgrade("").replace(upgrade("").find(KEY), KEY.size(), "abc"), {},
         answer(400, "Bad Request", text_plain,
                "This is a WebSocket: it needs Upgrade, Connection and Sec-WebSocket-Key.\n"), RequestCase::refused},
        {"an old WebSocket version", upgrade("").replace(upgrade("").find("Version: 13"), 11, "Version: 8"), {},
         answer(426, "Upgrade Required", text_plain, "Only WebSocket version 13 is spoken here.\n",
                "Sec-WebSocket-Version: 13\r\n"), RequestCase::refused},
        {"the page's own origin", upgrade(), {}, SWITCHED, RequestCase::open},
        {"its own origin behind TLS", upgrade("Origin: https://BBS.example:8080\r\n"), {}, SWITCHED, RequestCase::open},
        {"no origin (no browser)", upgrade(""), {}, SWITCHED, RequestCase::open},
        {"another site's page", upgrade("Origin: http://evil.example\r\n"), {},
         answer(403, "Forbidden", text_plain, "This page's origin is not allowed here.\n"), RequestCase::refused},
        {"an origin given, in any case", upgrade("Origin: https://www.example\r\n"), {"https://WWW.example"}, SWITCHED, RequestCase::open},
        {"the own host when origins are given", upgrade(), {"https://www.example"},
         answer(403, "Forbidden", text_plain, "This page's origin is not allowed here.\n"), RequestCase::refused},
        {"headers past 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(WEB_REQUEST_MAX_BYTES, 'a') + "\r\n\r\n", {},
         answer(431, "Request Header Fields Too Large", text_plain, "The request is too large.\n"), RequestCase::refused},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        WebSetup web = setup(c.origins);
        // Whole, and a byte at a time.
        for (bool bytewise : {false, true}) {
            // A new session for each pass, since a request that was answered or refused leaves the
            // session at its end.
            WebSession session(web);
            std::string keys;
            if (bytewise)
                for (char byte : c.request)
                    session.receive(std::string(1, byte), keys);
            else
                session.receive(c.request, keys);
            // Compared after the last byte has gone in, so a second reply, or anything added by
            // bytes that arrive after a refusal, fails here too.
            EXPECT_EQ(session.outgoing(), c.reply);
            EXPECT_EQ(session.finished(), c.end == RequestCase::answered);
            EXPECT_EQ(session.broken(), c.end == RequestCase::refused);
            EXPECT_EQ(keys, "");
        }
    }
}

// After the handshake: frames from the client, in one read and a byte at a
// time.
struct FrameCase {
    const char* name;
    std::string frames;
    std::string keys;
    // What goes back after the handshake, whose own reply is cleared first.
    std::string reply;
    // `closed` is an orderly end and expects finished(); `faulty` expects broken(), though the
    // client is still sent a close frame that carries the reason.
    enum End { open, closed, faulty } end;
};

TEST(WebSession, FramesBecomeKeysAndAnswers)
{
    // One byte over the limit. big.substr(1) is then exactly at the limit, so in the fragmented
    // case the first frame is acceptable by itself and the "kk" after it takes the message over:
    // the limit counts the whole message, not a frame.
    const std::string big(WEB_MESSAGE_MAX_BYTES + 1, 'k');
    // How the odd first bytes come about: 0x83 is opcode 3, which is reserved; 0xC1 is a text
    // frame with the reserved bit 0x40 set; 0x09 is a ping without the final bit. The close
    // payload 0x03 0xED is 1005, a code that may not be sent. Fragments yield no keys until the
    // message is complete, so the "a" before a faulty frame never reaches `keys`.
    const FrameCase cases[] = {
        {"a key as text", text("\x1b[B"), "\x1b[B", "", FrameCase::open},
        {"keys as binary", frame(0x82, "\r"), "\r", "", FrameCase::open},
        {"a message in fragments", frame(0x01, "ab") + frame(0x80, "c"), "abc", "", FrameCase::open},
        {"UTF-8 text", text("\xc3\xa9"), "\xc3\xa9", "", FrameCase::open},
        {"a ping is answered", frame(0x89, "hi") + text("x"), "x", server_frame(0x8A, "hi"), FrameCase::open},
        {"a ping between fragments", frame(0x01, "a") + frame(0x89, "") + frame(0x80, "b"), "ab",
         server_frame(0x8A, ""), FrameCase::open},
        {"a pong is taken", frame(0x8A, "") + text("x"), "x", "", FrameCase::open},
        {"a message at the limit", text(std::string(WEB_MESSAGE_MAX_BYTES, 'k')),
         std::string(WEB_MESSAGE_MAX_BYTES, 'k'), "", FrameCase::open},
        {"the client closes", frame(0x88, "\x03\xe8") + text("late"), "", close_frame(1000), FrameCase::closed},
        {"unmasked", frame(0x81, "x", false), "", close_frame(1002), FrameCase::faulty},
        {"invalid UTF-8", text("a\xff"), "", close_frame(1007), FrameCase::faulty},
        {"UTF-8 broken across fragments", frame(0x01, "\xc3") + frame(0x80, "a"), "", close_frame(1007), FrameCase::faulty},
        {"over the message limit", text(big), "", close_frame(1009), FrameCase::faulty},
        {"over the limit in fragments", frame(0x01, big.substr(1)) + frame(0x80, "kk"), "", close_frame(1009), FrameCase::faulty},
        {"a reserved opcode", frame(0x83, "x"), "", close_frame(1002), FrameCase::faulty},
        {"a reserved bit", frame(0xC1, "x"), "", close_frame(1002), FrameCase::faulty},
        {"a fragmented ping", frame(0x09, "x"), "", close_frame(1002), FrameCase::faulty},
        {"a ping past 125 bytes", frame(0x89, std::string(126, 'p')), "", close_frame(1002), FrameCase::faulty},
        {"a continuation with nothing begun", frame(0x80, "x"), "", close_frame(1002), FrameCase::faulty},
        {"a new message inside a fragmented one", frame(0x01, "a") + text("b"), "", close_frame(1002), FrameCase::faulty},
        {"a close with a code no one may send", frame(0x88, "\x03\xed"), "", close_frame(1002), FrameCase::faulty},
    };
    WebSetup web = setup();
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytewise : {false, true}) {
            WebSession session(web);
            std::string keys;
            session.receive(upgrade(), keys);
            // An ASSERT, because without the handshake the frames would be read as part of a
            // request and the checks below would mean nothing.
            ASSERT_EQ(session.outgoing(), SWITCHED);
            // outgoing() hands out the session's own buffer, which the caller empties once it has
            // taken the bytes. Without this, the 101 reply would stand before each expected frame.
            session.outgoing().clear();
            if (bytewise)
                for (char byte : c.frames)
                    session.receive(std::string(1, byte), keys);
            else
                session.receive(c.frames, keys);
            EXPECT_EQ(keys, c.keys);
            EXPECT_EQ(session.outgoing(), c.reply);
            EXPECT_EQ(session.finished(), c.end == FrameCase::closed);
            EXPECT_EQ(session.broken(), c.end == FrameCase::faulty);
        }
    }
}

// One session followed from before its handshake until after its close; each step relies on the
// state the previous one left, so the order matters.
TEST(WebSession, OutputLeavesAsBinaryUtf8WithWhatCameBeforeTheHandshakeFirst)
{
    WebSetup web = setup();
    WebSession session(web);
    std::string keys;
    // 0xC9 starts a two-byte UTF-8 character, but 0xCD cannot continue it, so both count as code
    // page 437: the corner U+2554 and the double line U+2550.
    session.encode("\x1b[2J\xc9\xcd");  // painted before the caller's browser asked
    EXPECT_EQ(session.outgoing(), "");
    // The first frame comes in the same read as the handshake.
    session.receive(upgrade() + text("1"), keys);
    EXPECT_EQ(keys, "1");
    // The held output follows the 101 reply as one binary frame, already converted to UTF-8.
    EXPECT_EQ(session.outgoing(), SWITCHED + server_frame(0x82, "\x1b[2J\xe2\x95\x94\xe2\x95\x90"));
    session.outgoing().clear();
    // Text that is UTF-8 passes; every other byte is its code page 437 character.
    session.encode("\xc3\xa9 \xb0\xdb \xe2\x94\x80 \xc3");
    // The last 0xC3 could begin a character that the next call completes, yet it is converted at
    // once, to U+251C: an unfinished sequence is not held over between calls to encode().
    EXPECT_EQ(session.outgoing(), server_frame(0x82, "\xc3\xa9 \xe2\x96\x91\xe2\x96\x88 \xe2\x94\x80 \xe2\x94\x9c"));
    session.outgoing().clear();
    // A tick after a frame from the client says nothing; a quiet one pings.
    session.tick();
    EXPECT_EQ(session.outgoing(), "");
    // No frame has come in since the tick before, so this one sends an empty ping.
    session.tick();
    EXPECT_EQ(session.outgoing(), server_frame(0x89, ""));
    session.outgoing().clear();
    session.close(0);
    EXPECT_EQ(session.outgoing(), close_frame(1000));
    EXPECT_TRUE(session.finished());
    EXPECT_FALSE(session.broken());
    session.encode("after");
    // The buffer was not cleared after close(), so equality shows that the later encode() added
    // nothing.
    EXPECT_EQ(session.outgoing(), close_frame(1000));
}

// Before the handshake a tick acts as a deadline, not as a reason to ping. The request here lacks
// the blank line that ends its headers, so receive() has nothing to answer yet.
TEST(WebSession, ARequestNotWholeByTheFirstTickIsRefused)
{
    WebSetup web = setup();
    WebSession session(web);
    std::string keys;
    session.receive("GET / HTTP/1.1\r\nHost: h\r\n", keys);
    EXPECT_EQ(session.outgoing(), "");
    session.tick();
    EXPECT_EQ(session.outgoing(), answer(408, "Request Timeout", "text/plain", "The request took too long.\n"));
    EXPECT_TRUE(session.broken());
}

// Output held for a WebSocket must not leak into an ordinary HTTP reply: "menu" is dropped when
// the request turns out to be for a page.
TEST(WebSession, NothingBeforeTheHandshakeIsSentToAPageRequest)
{
    WebSetup web = setup();
    WebSession session(web);
    std::string keys;
    session.encode("menu");
    session.receive("GET /nothing HTTP/1.1\r\n\r\n", keys);
    EXPECT_EQ(session.outgoing(), answer(404, "Not Found", "text/plain", "There is nothing here by that name.\n"));
    // After a refusal, neither close() nor tick() may add a frame: the peer never switched to
    // WebSocket and would take it for part of the HTTP reply.
    session.close(0);
    session.tick();
    EXPECT_EQ(session.outgoing(), answer(404, "Not Found", "text/plain", "There is nothing here by that name.\n"));
}

}  // namespace
}  // namespace lightbar::remote
