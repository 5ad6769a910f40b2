// The reader of terminal key sequences on its own: what it says of each
// form a terminal sends, of bytes outside sequences, and of starts that end
// without becoming a sequence.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_services.h"
#include "session/key_sequences.h"

namespace lightbar::session {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a key is added; a value outside the enumerators gives "?".
const char* key_name(TerminalKey key)
{
    switch (key) {
    case TerminalKey::up: return "Up";
    case TerminalKey::down: return "Down";
    case TerminalKey::right: return "Right";
    case TerminalKey::left: return "Left";
    case TerminalKey::home: return "Home";
    case TerminalKey::end: return "End";
    case TerminalKey::f1: return "F1";
    case TerminalKey::other_key: return "other";
    case TerminalKey::report: return "report";
    }
    return "?";
}

// Every step but `held`, one per line; after no_sequence and broken the
// byte is read again, as both users of the reader do.  A start still held
// at the end is given up and shown as "held".
std::string read_all(const std::string& in)
{
    KeySequenceReader reader;
    std::string shown;
    for (unsigned char byte : in) {
        // A byte is read twice at most in these cases: the first step gives up the held start, the
        // second meets a reader holding nothing. For ESC [ 1 CR, the CR first gives "broken", then
        // "plain".
        for (bool again = true; again;) {
            KeyStep step = reader.step(byte);
            again = false;
            std::string what = visible(step.start) + " before " + visible(std::string(1, static_cast<char>(byte)));
            switch (step.what) {
            case KeyStep::What::held: break;
            case KeyStep::What::plain: shown += "plain " + visible(std::string(1, static_cast<char>(byte))) + "\n"; break;
            case KeyStep::What::key:
                shown += std::string("key ") + key_name(step.key) + (step.shifted ? " shifted" : "") + "\n";
                break;
            case KeyStep::What::no_sequence: shown += "no sequence: " + what + "\n"; again = true; break;
            case KeyStep::What::broken: shown += "broken: " + what + "\n"; again = true; break;
            // The cancelling byte is used up along with the start, so `again` stays false and no
            // "plain" line follows for it.
            case KeyStep::What::cancelled: shown += "cancelled: " + what + "\n"; break;
            }
        }
    }
    if (reader.holding())
        shown += "held " + visible(reader.release()) + "\n";
    EXPECT_FALSE(reader.holding());
    return shown;
}

// `read` is the whole text read_all() gives, with a newline after each step. A literal put into
// `in` ends at its first NUL, so a case with a NUL byte needs a string built with a length.
struct Case {
    const char* what;
    std::string in;
    std::string read;
};

// Seventeen parameter bytes, one more than are kept. It must stay above CASES, which copies it:
// globals of one file are initialized in the order of their definitions.
const std::string TOO_LONG = "\x1b[" + std::string(17, '1') + "~";

// Shift is the lowest bit of the modifier less one: 2, 6 and 10 give 1, 5 and 9, which have it,
// while 5 and 3 give 4 and 2, which do not. In the ESC O form the 2 is not told as Shift. The
// first report shows that the three bytes after ESC [ M are data even when they are ESC, CAN or
// 0xFF. Fifteen zeros and a 1 make sixteen bytes and still read as 1, hence Home.
const Case CASES[] = {
    {"plain bytes", "a\r\xff", "plain a\nplain \\x0D\nplain \\xFF\n"},
    {"arrows in both forms", "\x1b[A\x1bOB\x1b[C\x1bOD", "key Up\nkey Down\nkey Right\nkey Left\n"},
    {"arrows with modifiers, Shift told", "\x1b[1;5A\x1b[1;2D\x1b[1;6B\x1b[1;3C\x1bO2A\x1b[1;10D",
     "key Up\nkey Left shifted\nkey Down shifted\nkey Right\nkey Up\nkey Left shifted\n"},
    {"Home forms", "\x1b[H\x1bOH\x1b[1~\x1b[7~", "key Home\nkey Home\nkey Home\nkey Home\n"},
    {"End forms", "\x1b[F\x1bOF\x1b[K\x1b[4~\x1b[8~\x1b[4;5~",
     "key End\nkey End\nkey End\nkey End\nkey End\nkey End\n"},
    {"F1 forms", "\x1bOP\x1b[11~\x1b[[A\x1b[1;5P", "key F1\nkey F1\nkey F1\nkey F1\n"},
    {"other keys", "\x1b[3~\x1b[15~\x1bOQ\x1b[[B\x1b[Z\x1bOM\x1b[200~",
     "key other\nkey other\nkey other\nkey other\nkey other\nkey other\nkey other\n"},
    {"reports", "\x1b[M\x1b\x18\xff\x1b[<0;3;4M\x1b[?1;2c\x1b[I\x1b[O", "key report\nkey report\nkey report\nkey report\nkey report\n"},
    {"parameters beyond sixteen bytes", TOO_LONG, "key report\n"},
    {"sixteen parameter bytes are still a key", "\x1b[" + std::string(15, '0') + "1~", "key Home\n"},
    {"ESC before a byte that starts nothing", "\x1bx", "no sequence: \\x1B before x\nplain x\n"},
    {"ESC ESC [ A", "\x1b\x1b[A", "no sequence: \\x1B before \\x1B\nkey Up\n"},
    {"a control breaks a start off", "\x1b[1\r", "broken: \\x1B[1 before \\x0D\nplain \\x0D\n"},
    {"DEL breaks a start off", "\x1bO\x7f", "broken: \\x1BO before \\x7F\nplain \\x7F\n"},
    {"ESC breaks a start off and starts anew", "\x1b[1\x1b[B", "broken: \\x1B[1 before \\x1B\nkey Down\n"},
    {"CAN and SUB cancel", "\x1b[1\x18\x1bO\x1a", "cancelled: \\x1B[1 before \\x18\ncancelled: \\x1BO before \\x1A\n"},
    {"a start too long to keep comes back empty", "\x1b[" + std::string(17, '1') + "\r",
     "broken:  before \\x0D\nplain \\x0D\n"},
    {"an unfinished start is held", "\x1b[1;5", "held \\x1B[1;5\n"},
    {"an unfinished mouse report is held", "\x1b[M!", "held \\x1B[M!\n"},
};

TEST(KeySequenceReader, SaysWhatEachFormIs)
{
    for (const Case& c : CASES) {
        // The trace names the failing row, and EXPECT rather than ASSERT lets the rows after it
        // run.
        SCOPED_TRACE(std::string(c.what) + ": " + visible(c.in));
        EXPECT_EQ(read_all(c.in), c.read);
    }
}

}  // namespace
}  // namespace lightbar::session
