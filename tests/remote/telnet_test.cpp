// The telnet layer on its own: what the caller's client sends, in pieces of
// any size, against the keys that reach the menu and the answers that go
// back; and what the menu paints against the bytes on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/telnet.h"
#include "tests/support/telnet_bytes.h"
#include "tests/support/caller_terminal.h"

namespace lightbar::remote {
namespace {

// Each option is a one-byte literal that joins its neighbours inside B. Escapes are read before
// literals are joined, so a letter in the next literal cannot become part of a hex escape. BINARY
// is a NUL byte: text holding it needs B, since a std::string made from the plain literal would
// stop there.
#define BINARY "\x00"
#define ECHO_ "\x01"
#define SGA "\x03"
#define TM "\x06"
#define TTYPE "\x18"
#define NAWS "\x1f"
#define LINEMODE "\x22"
#define COMPRESS2 "\x56"


// Each case starts after the opening negotiation has been sent.
struct InputCase {
    const char* name;
    // Each element goes to a receive call of its own, so a split sequence tests what the session
    // remembers between reads.
    std::vector<std::string> reads;  // as they come off the connection
    std::string keys;                // what reaches the menu
    // The total over all the reads, without the requests that open() sent.
    std::string answers;             // what goes back to the client
    // The state after the last read: BINARY switched on and then off again expects false.
    bool sending_binary = false;
    bool receiving_binary = false;
};

TEST(TelnetSession, InputBecomesKeysAndAnswers)
{
    // A CR passes as a key and one NUL or LF after it is swallowed; in CR CR NUL the second CR
    // starts a pair of its own, so two CRs arrive. While the client sends binary that rule is off,
    // and CR NUL CR LF stays four bytes. An unwanted WILL or DO is refused each time it comes, but
    // WONT or DONT for an option already off gets no answer, which keeps the two sides from
    // answering each other for ever.
    const InputCase cases[] = {
        {"plain characters", {"abc"}, "abc", ""},
        {"IAC IAC is the byte 255", {B("a" IAC IAC "b")}, B("a\xff" "b"), ""},
        {"IAC at the end of a read", {B("a" IAC), B(IAC "b")}, B("a\xff" "b"), ""},
        {"a command split after IAC", {B("a" IAC), B("\xf1" "b")}, "ab", ""},
        {"CR NUL is one CR", {B("\r\0x")}, "\rx", ""},
        {"CR LF is one CR", {"\r\nx"}, "\rx", ""},
        {"a bare CR stays a CR", {"\rx"}, "\rx", ""},
        {"CR at the end of a read, NUL in the next", {"\r", B("\0x")}, "\rx", ""},
        {"CR at the end of a read, LF in the next", {"\r", "\nx"}, "\rx", ""},
        {"CR CR NUL is two CRs", {B("\r\r\0")}, "\r\r", ""},
        {"LF alone is a LF", {"\n"}, "\n", ""},
        {"a NUL alone passes (it is no key)", {B("\0")}, B("\0"), ""},
        {"every command without an option carries no key",
         {B(IAC "\xf1" IAC "\xf2" IAC "\xf3" IAC "\xf4" IAC "\xf5" IAC "\xf6" IAC "\xf7" IAC "\xf8" IAC "\xf9"
            IAC "\xef" IAC "\xee" IAC "\xed" IAC "\xec" "k")},
         "k", ""},
        // Answers to the opening negotiation: agreed, nothing more to say.
        {"the client agrees to all three", {B(IAC DO ECHO_ IAC DO SGA IAC WILL SGA)}, "", ""},
        {"the client refuses all three", {B(IAC DONT ECHO_ IAC DONT SGA IAC WONT SGA)}, "", ""},
        // The client's own requests.
        {"DO BINARY: agreed, this side sends binary", {B(IAC DO BINARY)}, "", B(IAC WILL BINARY), true, false},
        {"WILL BINARY: agreed, the client sends binary", {B(IAC WILL BINARY)}, "", B(IAC DO BINARY), false, true},
        {"binary both ways", {B(IAC DO BINARY IAC WILL BINARY)}, "", B(IAC WILL BINARY IAC DO BINARY), true, true},
        {"binary on, then off again", {B(IAC DO BINARY), B(IAC DONT BINARY)}, "", B(IAC WILL BINARY IAC WONT BINARY)},
        {"in binary CR NUL and CR LF are bytes as they are", {B(IAC WILL BINARY "\r\0\r\n")}, B("\r\0\r\n"),
         B(IAC DO BINARY), false, true},
        {"the client offers to echo: refused", {B(IAC WILL ECHO_)}, "", B(IAC DONT ECHO_)},
        {"an option nobody asked for: refused each time", {B(IAC DO NAWS IAC DO NAWS)}, "", B(IAC WONT NAWS IAC WONT NAWS)},
        {"the client offers its window size: refused", {B(IAC WILL NAWS)}, "", B(IAC DONT NAWS)},
        {"the client offers line mode: refused", {B(IAC WILL LINEMODE)}, "", B(IAC DONT LINEMODE)},
        {"a timing mark: refused", {B(IAC DO TM)}, "", B(IAC WONT TM)},
        {"WONT and DONT for what is off: no answer", {B(IAC WONT NAWS IAC DONT TTYPE)}, "", ""},
        {"a negotiation split after its verb", {B(IAC WILL), B(NAWS "z")}, "z", B(IAC DONT NAWS)},
        // Sub-negotiation, whole and in pieces, never reaches the menu.
        {"window size", {B("a" IAC SB NAWS "\0\x50\0\x19" IAC SE "b")}, "ab", ""},
        {"window size split at every byte",
         {"a", B(IAC), B(SB), B(NAWS), B("\0"), B("\x50"), B("\0"), B("\x19"), B(IAC), B(SE), "b"}, "ab", ""},
        {"a sub-negotiation holding IAC IAC", {B(IAC SB NAWS "\0" IAC IAC "\0" "\x19" IAC SE "c")}, "c", ""},
        {"terminal type", {B(IAC SB TTYPE "\0" "xterm" IAC SE "d")}, "d", ""},
        {"a sub-negotiation split between IAC and SE", {B(IAC SB TTYPE "\0vt" IAC), B(SE "e")}, "e", ""},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetSession session;
        session.open();  // as every session does; the answers to it are the client's
        // open() queues nine bytes of requests; left in place, they would stand before the answers
        // compared below.
        session.outgoing().clear();
        std::string keys;
        for (const std::string& read : c.reads)
            session.receive(read, keys);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(session.outgoing(), c.answers);
        EXPECT_EQ(session.sending_binary(), c.sending_binary);
        EXPECT_EQ(session.receiving_binary(), c.receiving_binary);
        // Refused options, and sub-negotiations for options never agreed, are ordinary input and
        // not faults.
        EXPECT_FALSE(session.broken());
    }
}

TEST(TelnetSession, OpensWithEchoAndSuppressGoAhead)
{
    TelnetSession session;
    session.open();
    EXPECT_EQ(session.outgoing(), B(IAC WILL ECHO_ IAC WILL SGA IAC DO SGA));
    session.outgoing().clear();
    std::string keys;
    // The client agrees to all three requests, which turns echo on.
    session.receive(B(IAC DO ECHO_ IAC DO SGA IAC WILL SGA), keys);
    EXPECT_TRUE(session.echoing());
    EXPECT_EQ(session.outgoing(), "");  // answers to our own requests need none
    // Echo is on by now, so DONT changes the state and is acknowledged with WONT. The same three
    // bytes as a first reply to the offer, as in the refusal case of the input table, get no
    // answer.
    session.receive(B(IAC DONT ECHO_), keys);
    EXPECT_FALSE(session.echoing());
    EXPECT_EQ(session.outgoing(), B(IAC WONT ECHO_));
    EXPECT_EQ(keys, "");
}

// A fault is final: keys read before it are kept, but what follows, in the same read or a later
// one, gives neither keys nor answers.
TEST(TelnetSession, AFaultyStreamBreaksTheConnection)
{
    struct FaultCase {
        const char* name;
        std::string stream;
        std::string keys;  // those before the fault
    };
    // The second stream goes on with WILL NAWS, which a working session answers with DONT NAWS, so
    // the empty outgoing() below shows that nothing was handled past the fault.
    const FaultCase cases[] = {
        {"a compressed stream never offered", B("a" IAC SB COMPRESS2 IAC SE "\x78\x9c" "b"), "a"},
        {"a sub-negotiation ended by a command", B("a" IAC SB "\x27\0" IAC SB IAC "x" IAC WILL NAWS "y"), "a"},
        {"a terminal type sub-negotiation with nothing in it", B("a" IAC SB TTYPE IAC SE "b"), "a"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // open() is not called here, so outgoing() starts empty and needs no clearing.
        TelnetSession session;
        std::string keys;
        session.receive(c.stream, keys);
        EXPECT_TRUE(session.broken());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(session.outgoing(), "");  // nothing after the fault is answered
        // Ordinary text in a new read is dropped as well, so keys must not grow.
        session.receive("more", keys);
        EXPECT_EQ(keys, c.keys);
    }
}

// The two wire columns differ only in the NUL after a bare CR, which binary mode leaves out. The
// byte 255 is doubled in both, because IAC keeps its meaning in binary.
struct OutputCase {
    const char* name;
    std::string painted;
    std::string wire;
    std::string wire_in_binary;
};

TEST(TelnetSession, OutputIsEncodedForTheWire)
{
    // A CR last in a pass gets its NUL at once, so an "a" and a CR go out as three bytes; the
    // encoder does not hold the CR back to see whether a LF follows.
    const OutputCase cases[] = {
        {"colours and text unchanged", "\x1b[2;3H\x1b[1;37mOpen", "\x1b[2;3H\x1b[1;37mOpen",
         "\x1b[2;3H\x1b[1;37mOpen"},
        {"the byte 255 doubled", B("a\xff" "b"), B("a" IAC IAC "b"), B("a" IAC IAC "b")},
        {"a bare CR followed by NUL", "a\rb", B("a\r\0b"), "a\rb"},
        {"CR LF unchanged", "a\r\nb", "a\r\nb", "a\r\nb"},
        {"CR last in a pass", "a\r", B("a\r\0"), "a\r"},
        {"a LF alone unchanged", "a\nb", "a\nb", "a\nb"},
        {"two CRs", "\r\r", B("\r\0\r\0"), "\r\r"},
        {"bytes 128-254 unchanged", "\x80\xb0\xfe", "\x80\xb0\xfe", "\x80\xb0\xfe"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A session that has negotiated nothing encodes in plain mode.
        TelnetSession plain;
        plain.encode(c.painted);
        EXPECT_EQ(plain.outgoing(), c.wire);

        TelnetSession binary;
        std::string keys;
        // The client's DO BINARY switches the sending side over. The answer to it, WILL BINARY, is
        // cleared next so that only the painted bytes are compared.
        binary.receive(B(IAC DO BINARY), keys);
        binary.outgoing().clear();
        // ASSERT leaves the whole test at once, since the binary column means nothing for a
        // session still in plain mode.
        ASSERT_TRUE(binary.sending_binary());
        binary.encode(c.painted);
        EXPECT_EQ(binary.outgoing(), c.wire_in_binary);
    }
}

}  // namespace
}  // namespace lightbar::remote

namespace lightbar::remote {
namespace {

// A session for a program on a terminal of its own asks for the window
// size and the terminal type; what the client answers settles each.
TEST(TelnetSession, ForATerminalTakesTheWindowSizeAndTheTerminalType)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string answered;  // what the session sends back
        CallerTerminal told;
    };
    const Case cases[] = {
        {"both told", B(IAC WILL "\x1f" IAC SB "\x1f\x00\x50\x00\x19" IAC SE IAC WILL "\x18" IAC SB "\x18\x00" "ANSI" IAC SE),
         B(IAC SB "\x18\x01" IAC SE), {80, 25, 1, "ANSI", true, true}},
        // The library reports no refusal of what it asked for: a client
        // that refuses is waited for, a moment, as one that never answers.
        {"both refused", B(IAC WONT "\x1f" IAC WONT "\x18"), "", {0, 0, 0, "", false, false}},
        {"a size only", B(IAC WILL "\x1f" IAC SB "\x1f\x01\x00\x00\x30" IAC SE), "", {256, 48, 1, "", false, true}},
        {"a short size is none", B(IAC WILL "\x1f" IAC SB "\x1f\x00\x50" IAC SE), "", {0, 0, 0, "", false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetSession session(true);
        session.ask_terminal();
        EXPECT_EQ(session.outgoing(), B(IAC DO "\x1f" IAC DO "\x18"));
        session.outgoing().clear();
        std::string keys;
        session.receive(c.answer, keys);
        EXPECT_EQ(keys, "");
        EXPECT_EQ(session.outgoing(), c.answered);
        EXPECT_EQ(session.terminal(), c.told);
    }
}

}  // namespace
}  // namespace lightbar::remote
