// The key sequences a terminal sends, read one byte at a time: which key
// each complete sequence is, which bytes stand outside any sequence, and
// where a started sequence ends without becoming one.
//
// The grammar: ESC "[" (CSI) or ESC "O" (SS3), parameter bytes 0x30-0x3F
// and intermediate bytes 0x20-0x2F, then one final byte 0x40-0x7E.  Two
// forms break that pattern and are read whole: ESC "[" "[" and one byte (a
// console's F1..F5) and ESC "[" "M" and three bytes of any value (an X10
// mouse report).  What each sequence names:
//   - A B C D, in either form, with or without modifiers: the arrows (the
//     key says whether Shift was among the modifiers);
//   - H, ESC "[" 1 "~", ESC "[" 7 "~": Home;
//   - F, K, ESC "[" 4 "~", ESC "[" 8 "~": End;
//   - P, ESC "[" 11 "~", ESC "[" "[" A: F1;
//   - mouse and focus reports, parameters other than digits and ";" (a
//     private report) and sequences with more than 16 parameter bytes:
//     a report;
//   - every other complete sequence: another editing or function key.
//
// The reader never waits.  It holds the start of a sequence until the
// sequence is complete; its user decides when a held start has waited long
// enough and releases it.  What becomes of a start that ends without a
// sequence (ESC before a byte that starts none, a control inside a
// sequence, CAN or SUB) is the user's to decide: the reader says which it
// was and hands the start back.
#pragma once

#include <string>

namespace lightbar::session {

enum class TerminalKey {
    up,
    down,
    right,
    left,
    home,
    end,
    f1,
    other_key,  // another editing or function key, or a keypad form
    report,     // a mouse, focus or other report, or a sequence too long to be a key
};

struct KeyStep {
    enum class What {
        held,         // the byte extends a held start; nothing is complete yet
        plain,        // a byte outside any sequence: `byte`
        key,          // a complete sequence: `key`
        no_sequence,  // the held ESC starts no sequence before `byte`; `byte` is not taken
        broken,       // the held start is broken off by `byte`, a control or a byte outside
                      // the grammar; `byte` is not taken
        cancelled,    // the held start is cancelled by `byte` (CAN or SUB), which is taken
    };
    What what = What::held;
    TerminalKey key = TerminalKey::other_key;
    // In key: the sequence carried the Shift modifier (ESC "[" 1 ";" 2 A).
    bool shifted = false;
    unsigned char byte = 0;
    // In no_sequence, broken and cancelled: the start that was held, as it
    // came (empty once it had grown too long to be a key).
    std::string start;
};

class KeySequenceReader {
public:
    // Reads one byte.  After no_sequence or broken the reader is outside any
    // sequence and the byte is still to be read, or dropped, by the user.
    KeyStep step(unsigned char byte);

    // True while the start of a sequence is held.
    bool holding() const { return state_ != State::ground; }

    // Ends the held start and hands it back as it came (empty when it had
    // grown too long to be a key); the reader is then outside any sequence.
    std::string release();

private:
    enum class State {
        ground,
        escape,       // ESC
        csi,          // ESC "[" and parameters
        ss3,          // ESC "O" and parameters
        console_fkey, // ESC "[" "[": one more byte
        mouse,        // ESC "[" "M": three more bytes
        discard,      // too long to be a key: dropped up to its final byte
    };

    KeyStep in_sequence(unsigned char byte);
    KeyStep complete(TerminalKey key);
    KeyStep end_start(KeyStep::What what, unsigned char byte);
    TerminalKey finished(char final_byte) const;

    State state_ = State::ground;
    std::string held_;  // the start as it came, while it is short enough to be a key
    int left_ = 0;      // bytes still to come in `mouse`
};

}  // namespace lightbar::session
