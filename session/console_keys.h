// The keys struck at the sysop's console, a terminal: the extended keys
// (arrows, Home, End, F1) in the forms terminals send them (read by
// KeySequenceReader), and every other byte as a plain character.
// Other complete key sequences and reports are consumed whole.  A sequence
// may arrive in pieces; a start that ends without becoming a sequence (ESC
// before a byte that starts none, a control inside it), or is still
// incomplete when no more comes, is released as plain characters (a lone
// ESC is a plain ESC).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/key_sequences.h"

namespace lightbar::session {

// One key for the plug-in's poll: a plain character, or an extended key
// code (scan code x 256) struck at the console, `character` then 0.
struct Key {
    uint8_t character = 0;
    uint16_t console_key = 0;
};

class ConsoleKeyDecoder {
public:
    // Takes bytes from the console; the complete keys among them come out.
    void feed(std::string_view bytes, std::vector<Key>& keys);
    // Nothing more came in time: what is held back comes out as characters.
    void release(std::vector<Key>& keys);
    // True while an incomplete sequence is held back.
    bool holding() const { return reader_.holding(); }

private:
    void take(unsigned char byte, std::vector<Key>& keys);
    KeySequenceReader reader_;
};

}  // namespace lightbar::session
