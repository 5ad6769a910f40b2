// The output byte parser on its own: the events it finds in what a
// terminal receives, whole or in pieces, and how it goes on where a
// sequence is broken off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_services.h"
#include "screenmodel/output_parser.h"

namespace lightbar::screenmodel {
namespace {

// The events as one line each: text runs joined, bytes outside ASCII's
// printable range as \xHH.
struct Trace {
    // Holds finished events in stream order; the text run still growing waits in pending_text
    // until some other event ends it.
    std::vector<std::string> events;
    std::string pending_text;

    static std::string shown(std::string_view bytes) { return visible(bytes); }
    // The gathered text goes in before the new event, so the list keeps the order of the bytes.
    // Text that came in several calls becomes one line: 'a' and 'b' followed by a carriage return
    // give "text ab", then "control \x0D".
    void add(std::string event)
    {
        if (!pending_text.empty())
            events.push_back("text " + shown(pending_text));
        pending_text.clear();
        events.push_back(std::move(event));
    }
    std::vector<std::string> finish()
    {
        // Adding an empty event flushes the text still pending, and the empty event itself is then
        // taken off. With "z" pending after an OSC, the list gains "text z" and nothing else.
        add("");
        events.pop_back();
        return events;
    }

    // Text arrives a byte at a time, so the two bytes of an accented letter are joined here rather
    // than by the parser.
    void text(unsigned char byte) { pending_text += static_cast<char>(byte); }
    void control(unsigned char byte) { add("control " + shown(std::string(1, static_cast<char>(byte)))); }
    void escape(const OutputSequence& s) { add("escape " + shown(s.bytes) + " i=" + shown(s.intermediates)); }
    void csi(const OutputSequence& s)
    {
        add("csi " + shown(s.bytes) + " p=" + shown(s.parameters) + " i=" + shown(s.intermediates) + " f=" +
            s.final_byte + (s.in_order ? "" : " out of order"));
    }
    void osc(std::string_view data) { add("osc " + shown(data)); }
    void broken(unsigned char byte) { add("broken " + shown(std::string(1, static_cast<char>(byte)))); }
};

TEST(OutputParser, EventsOfWhatATerminalReceives)
{
    // A broken event carries the byte that interrupted the sequence, and what follows depends on
    // that byte: a newline inside a CSI is also reported as a control and the CSI then completes
    // as 1;2H, ESC starts a new sequence, and 0xC3 is dropped. Literals such as "\x1b" "7" are
    // split because a hex escape would otherwise take in the digit after it.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // fed one after another
        std::vector<std::string> events;
        bool inside_at_end = false;
    } cases[] = {
        {"text and controls", {"ab\r\n\x7f\xc3\xa9"}, {"text ab", "control \\x0D", "control \\x0A", "control \\x7F",
                                                         "text \\xC3\\xA9"}},
        {"a cursor position and a rendition", {"\x1b[3;4Hx\x1b[0;1;31m"},
         {"csi \\x1B[3;4H p=3;4 i= f=H", "text x", "csi \\x1B[0;1;31m p=0;1;31 i= f=m"}},
        {"a CSI cut across feeds", {"\x1b", "[", "12", ";5", "B"}, {"csi \\x1B[12;5B p=12;5 i= f=B"}},
        {"private parameters and an intermediate", {"\x1b[?25l\x1b[1 q"},
         {"csi \\x1B[?25l p=?25 i= f=l", "csi \\x1B[1 q p=1 i=  f=q"}},
        {"escape sequences", {"\x1b" "7\x1b(B\x1b" "8"}, {"escape \\x1B7 i=", "escape \\x1B(B i=(", "escape \\x1B8 i="}},
        {"an OSC ended by BEL", {"a\x1b]0;title\x07z"}, {"text a", "osc 0;title", "text z"}},
        {"an OSC ended by ESC backslash, in pieces", {"\x1b]2;t", "\x1b", "\\z"}, {"osc 2;t", "text z"}},
        {"an OSC ended by another sequence", {"\x1b]0;t\x1b[2J"}, {"osc 0;t", "csi \\x1B[2J p=2 i= f=J"}},
        {"a control inside a CSI acts and the CSI goes on", {"\x1b[1\n;2H"},
         {"broken \\x0A", "control \\x0A", "csi \\x1B[1;2H p=1;2 i= f=H"}},
        {"ESC inside a CSI starts a new sequence", {"\x1b[1\x1b[2C"}, {"broken \\x1B", "csi \\x1B[2C p=2 i= f=C"}},
        {"a byte from 128 abandons a CSI and is dropped", {"\x1b[1\xc3x"}, {"broken \\xC3", "text x"}},
        {"a parameter after an intermediate", {"\x1b[1 2H"},
         {"broken 2", "csi \\x1B[1 2H p=1 i= 2 f=H out of order"}},
        {"a control right after ESC acts", {"\x1b\rx"}, {"broken \\x0D", "control \\x0D", "text x"}},
        {"ESC ESC: the second is dropped", {"\x1b\x1b[x"}, {"broken \\x1B", "text [x"}},
        {"an unfinished CSI at the end", {"ok\x1b[12"}, {"text ok"}, true},
        {"an unterminated OSC swallows what follows", {"\x1b]0;a b c"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One parser takes all pieces of a case, so what it knows of a half-read sequence must
        // survive from one feed to the next.
        OutputParser parser;
        Trace trace;
        for (const std::string& piece : c.pieces)
            parser.feed(piece, trace);
        EXPECT_EQ(trace.finish(), c.events);
        // Tells a sequence still open from one given up, since neither adds an event: "ok" and an
        // unfinished CSI trace just "text ok".
        EXPECT_EQ(parser.in_sequence(), c.inside_at_end);
    }
}

TEST(OutputParser, TheSequenceSoFarFromItsEscape)
{
    OutputParser parser;
    Trace trace;
    parser.feed(std::string("x\x1b[12;3"), trace);
    EXPECT_EQ(std::string(parser.sequence()), "\x1b[12;3");
    // The H completes the CSI, and the next ESC begins the held bytes afresh, so nothing of the
    // cursor position is left in front of the OSC.
    parser.feed(std::string("H\x1b]0;t"), trace);
    EXPECT_EQ(std::string(parser.sequence()), "\x1b]0;t");
}

}  // namespace
}  // namespace lightbar::screenmodel
