// The editor's keys: the bytes a terminal sends, read into keys (arrows
// with Shift told apart), and the list of what each key does, which the
// help screen shows.
#pragma once

#include <string>
#include <vector>

#include "session/key_sequences.h"

namespace lightbar::edit {

struct Key {
    enum Kind {
        character,  // `byte`: a typed character or control
        up, down, left, right,
        shift_up, shift_down, shift_left, shift_right,
        home, end,
        escape,     // a lone Esc
        other,      // another function or editing key, ignored
    };
    Kind kind = other;
    unsigned char byte = 0;
};

// Reads keys from bytes as they come, through the terminal's key
// sequence reader: an Esc is held until the byte after it shows whether it
// starts a sequence, or until its user has waited long enough (flush()).
class KeyReader {
public:
    // Takes `byte`; the keys it completes are appended to `keys`.
    void feed(unsigned char byte, std::vector<Key>& keys);
    // Ends what is held: a lone Esc, or a sequence cut short (ignored).
    void flush(std::vector<Key>& keys);
    bool holding() const { return sequences_.holding(); }

private:
    session::KeySequenceReader sequences_;
};

// One line of the key list: the keys and what they do.
struct KeyHelp {
    const char* keys;
    const char* does;
};
const std::vector<KeyHelp>& key_list();

}  // namespace lightbar::edit
