// The telnet layer (libtelnet and our use of it) on arbitrary client bytes,
// read in pieces of arbitrary sizes, and on arbitrary output of the menu.
//
// Input: a byte that seeds the sizes of the reads, a byte that says how much
// of the rest is output to encode, then the client's bytes.
//
// Checks:
//   - the keys and the answers do not depend on how the bytes were split
//     into reads;
//   - the keys equal those of a small model of the network virtual terminal
//     written from the protocol's rules alone (commands and sub-negotiations
//     removed, IAC IAC one byte 255, CR NUL and CR LF one CR outside binary),
//     or, when the session found the stream faulty, the model's first keys;
//   - every answer is a three-byte option negotiation, never more of them
//     than negotiations received;
//   - encoded output read back by a session yields the output, with only
//     the LF of a CR LF gone.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "remote/telnet.h"

namespace {

using lightbar::remote::TelnetSession;

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, BINARY = 0, COMPRESS2 = 86;

struct Model {
    std::string keys;
    int negotiations = 0;
    bool compressed = false;  // a compressed stream began: nothing after it is modelled
};

// The client's bytes as the protocol's rules read them.
Model model(std::string_view stream)
{
    enum class State { data, iac, option, sb_option, sb, sb_iac } state = State::data;
    Model out;
    bool binary = false, after_cr = false;
    unsigned char verb = 0, sb_option = 0;
    auto data = [&](char c) {
        if (!binary && after_cr) {
            after_cr = false;
            if (c == '\0' || c == '\n')
                return;
        }
        out.keys.push_back(c);
        after_cr = !binary && c == '\r';
    };
    for (size_t i = 0; i < stream.size() && !out.compressed; ++i) {
        unsigned char byte = static_cast<unsigned char>(stream[i]);
        switch (state) {
        case State::data:
            if (byte == IAC)
                state = State::iac;
            else
                data(static_cast<char>(byte));
            break;
        case State::iac:
            state = State::data;
            if (byte == IAC) {
                data(static_cast<char>(byte));
            } else if (byte >= WILL) {
                verb = byte;
                state = State::option;
            } else if (byte == SB) {
                state = State::sb_option;
            }
            break;
        case State::option:
            ++out.negotiations;
            if (byte == BINARY && (verb == WILL || verb == WONT)) {
                bool on = verb == WILL;
                if (on != binary)
                    after_cr = false;
                binary = on;
            }
            state = State::data;
            break;
        case State::sb_option:
            sb_option = byte;  // any byte names the option, 255 too
            state = State::sb;
            break;
        case State::sb:
            if (byte == IAC)
                state = State::sb_iac;
            break;
        case State::sb_iac:
            if (byte == SE) {
                out.compressed = sb_option == COMPRESS2;
                state = State::data;
            } else if (byte == IAC) {
                state = State::sb;
            } else {
                // IAC and a command inside a sub-negotiation ends it; the
                // command is then taken as one outside.
                out.compressed = sb_option == COMPRESS2;
                state = State::iac;
                --i;
            }
            break;
        }
    }
    return out;
}

struct Received {
    std::string keys, answers;
    bool broken = false;
};

Received receive_in_pieces(std::string_view stream, uint8_t seed)
{
    TelnetSession session;
    session.open();
    session.outgoing().clear();
    Received out;
    lightbar::fuzz::in_reads(stream, seed, [&](std::string_view read) { session.receive(read, out.keys); });
    out.answers = session.outgoing();
    out.broken = session.broken();
    return out;
}

void check_answers(const std::string& answers, int negotiations)
{
    FUZZ_EXPECT(answers.size() % 3 == 0);
    FUZZ_EXPECT(static_cast<int>(answers.size() / 3) <= negotiations);
    for (size_t i = 0; i < answers.size(); i += 3) {
        FUZZ_EXPECT(static_cast<unsigned char>(answers[i]) == IAC);
        unsigned char verb = static_cast<unsigned char>(answers[i + 1]);
        FUZZ_EXPECT(verb >= WILL);
    }
}

void check_encoding(std::string_view painted, bool binary)
{
    TelnetSession sender, reader;
    std::string scratch;
    if (binary) {
        sender.receive(std::string_view("\xff\xfd\x00", 3), scratch);  // DO BINARY: the sender sends binary
        reader.receive(std::string_view("\xff\xfb\x00", 3), scratch);  // WILL BINARY: the reader receives it
        FUZZ_EXPECT(sender.sending_binary() && reader.receiving_binary());
    }
    sender.outgoing().clear();
    sender.encode(painted);
    std::string wire = sender.outgoing();
    std::string keys;
    reader.receive(wire, keys);
    std::string expected;
    for (size_t i = 0; i < painted.size(); ++i) {
        expected.push_back(painted[i]);
        if (!binary && painted[i] == '\r' && i + 1 < painted.size() && painted[i + 1] == '\n')
            ++i;
    }
    FUZZ_EXPECT(keys == expected);
    FUZZ_EXPECT(!reader.broken());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)  // far below the library's sub-negotiation limit
        return 0;
    uint8_t seed = data[0];
    size_t painted_size = std::min<size_t>(data[1], size - 2);
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string_view painted = rest.substr(0, painted_size);
    std::string_view stream = rest.substr(painted_size);

    Received whole = receive_in_pieces(stream, 0);
    Received split = receive_in_pieces(stream, seed);
    FUZZ_EXPECT(split.keys == whole.keys);
    FUZZ_EXPECT(split.answers == whole.answers);
    FUZZ_EXPECT(split.broken == whole.broken);

    // A stream the session found faulty gave the keys before the fault only.
    Model expected = model(stream);
    if (whole.broken)
        FUZZ_EXPECT(expected.keys.compare(0, whole.keys.size(), whole.keys) == 0);
    else
        FUZZ_EXPECT(!expected.compressed && whole.keys == expected.keys);
    check_answers(whole.answers, expected.negotiations);

    check_encoding(painted, false);
    check_encoding(painted, true);
    return 0;
}
