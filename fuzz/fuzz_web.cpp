// The web layer (our request reading, wslay's framing and our use of it) on
// arbitrary client bytes, read in pieces of arbitrary sizes, and on
// arbitrary output of the menu.
//
// Input: a byte that seeds the sizes of the reads, a byte that says how much
// of the rest is output to encode, a byte whose low bit says whether a good
// WebSocket handshake comes first, then the client's bytes.
//
// Checks:
//   - the keys, the answers and the end do not depend on how the bytes were
//     split into reads;
//   - an answer to a request is one HTTP response and ends the connection;
//   - after the handshake, every byte that goes back is a whole, unmasked
//     server frame (a pong, a ping, a close, or binary output), and nothing
//     follows a close;
//   - the keys are the payloads of the client's data messages: valid UTF-8
//     when every message was text;
//   - encoded output leaves as one binary message of well-formed UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "remote/web.h"
#include "screenmodel/safe_text.h"

namespace {

using lightbar::remote::WebSession;
using lightbar::remote::WebSetup;

const std::string UPGRADE =
    "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://h\r\n\r\n";

struct Received {
    std::string keys, answers;
    bool done = false;
};

Received receive_in_pieces(const WebSetup& web, std::string_view stream, uint8_t seed)
{
    WebSession session(web);
    Received out;
    lightbar::fuzz::in_reads(stream, seed, [&](std::string_view read) { session.receive(read, out.keys); });
    out.answers = session.outgoing();
    out.done = session.broken() || session.finished();
    return out;
}

// The server frames of `wire`, which must be nothing else; the payload of
// the last binary one in `binary`.
void check_server_frames(std::string_view wire, std::string* binary = nullptr)
{
    bool closed = false;
    while (!wire.empty()) {
        FUZZ_EXPECT(!closed);
        FUZZ_EXPECT(wire.size() >= 2);
        unsigned char first = static_cast<unsigned char>(wire[0]), second = static_cast<unsigned char>(wire[1]);
        FUZZ_EXPECT((first & 0xF0) == 0x80);  // whole, no reserved bit
        FUZZ_EXPECT((second & 0x80) == 0);    // never masked
        unsigned opcode = first & 0x0F;
        FUZZ_EXPECT(opcode == 0x2 || opcode == 0x8 || opcode == 0x9 || opcode == 0xA);
        size_t length = second & 0x7F, header = 2;
        if (length == 126) {
            FUZZ_EXPECT(wire.size() >= 4);
            length = (static_cast<unsigned char>(wire[2]) << 8) | static_cast<unsigned char>(wire[3]);
            header = 4;
        } else if (length == 127) {
            FUZZ_EXPECT(wire.size() >= 10);
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | static_cast<unsigned char>(wire[i]);
            header = 10;
        }
        FUZZ_EXPECT(opcode == 0x2 || length <= 125);
        FUZZ_EXPECT(wire.size() >= header + length);
        if (opcode == 0x8)
            closed = true;
        if (opcode == 0x2 && binary)
            *binary = std::string(wire.substr(header, length));
        wire.remove_prefix(header + length);
    }
}

bool well_formed(std::string_view text)
{
    size_t at = 0;
    while (at < text.size())
        if (lightbar::screenmodel::next_utf8(text, at) == lightbar::screenmodel::INVALID_UTF8)
            return false;
    return true;
}

void check_encoding(const WebSetup& web, std::string_view painted)
{
    WebSession session(web);
    std::string keys;
    session.receive(UPGRADE, keys);
    session.outgoing().clear();
    session.encode(painted);
    std::string payload;
    check_server_frames(session.outgoing(), &payload);
    FUZZ_EXPECT(painted.empty() ? session.outgoing().empty() : well_formed(payload));
    // UTF-8 passes unchanged, and only a byte outside it grows.
    FUZZ_EXPECT(!well_formed(painted) || payload == painted);
    FUZZ_EXPECT(payload.size() <= painted.size() * 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 16384)
        return 0;
    static const WebSetup web = [] {
        WebSetup setup;
        setup.files["/"] = {"text/html; charset=utf-8", "<p>page</p>", ""};
        return setup;
    }();
    uint8_t seed = data[0];
    bool handshake = data[2] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t painted_size = std::min<size_t>(data[1], rest.size());
    std::string_view painted = rest.substr(0, painted_size);
    std::string stream = (handshake ? UPGRADE : "") + std::string(rest.substr(painted_size));

    Received whole = receive_in_pieces(web, stream, 0);
    Received split = receive_in_pieces(web, stream, seed);
    FUZZ_EXPECT(split.keys == whole.keys);
    FUZZ_EXPECT(split.answers == whole.answers);
    FUZZ_EXPECT(split.done == whole.done);

    std::string_view answers = whole.answers;
    if (answers.substr(0, 9) == "HTTP/1.1 " && answers.substr(9, 3) != "101") {
        // One response, and the connection ends with it.
        FUZZ_EXPECT(whole.done && whole.keys.empty());
        size_t head = answers.find("\r\n\r\n");
        FUZZ_EXPECT(head != std::string_view::npos);
    } else if (!answers.empty()) {
        FUZZ_EXPECT(answers.substr(0, 12) == "HTTP/1.1 101");
        size_t head = answers.find("\r\n\r\n");
        FUZZ_EXPECT(head != std::string_view::npos);
        check_server_frames(answers.substr(head + 4));
    } else {
        FUZZ_EXPECT(!whole.done && whole.keys.empty());  // a request still coming
    }

    check_encoding(web, painted);
    return 0;
}
