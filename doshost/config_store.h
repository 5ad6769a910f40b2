// The DOS host's configuration reader: the file is read once, a chunk at a
// time, and every name's first value is kept in one fixed pool, so that the
// plug-in's hundreds of reads are answered from memory.  The line syntax is
// that of every host (doshost/config_syntax.h); the way lines are cut from
// the file (LF or CRLF, lines longer than MAX_LINE kept up to MAX_LINE
// bytes) is the native reader's.  Freestanding: no library, no heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "doshost/config_syntax.h"

namespace doshost {

class ConfigStore {
public:
    static constexpr size_t MAX_LINE = 4096;
    static constexpr size_t POOL = 32 * 1024;

    // Starts a new file; everything kept so far is dropped.
    void begin();
    void feed(const char* data, size_t length);
    // After the last chunk.
    void end();

    // False when the names and values did not all fit into the pool.
    bool complete() const { return !overflow_; }
    size_t pool_used() const { return used_; }

    // The first value of `name` (compared without regard to case), cut at
    // a zero byte it may hold, or null when the file does not name it.
    template <class Text>
    const char* find(const Text& name, uint16_t* length) const;

private:
    void finish_line();
    void add(lightbar::config_syntax::Line line);
    // The entry whose name is `name` (already lower case), or null.
    const char* find_lower(const char* name, uint16_t length) const;

    // No initialisers: the DOS host keeps one in zeroed static storage and
    // must not need a constructor run; begin() sets every field.
    char line_[MAX_LINE];
    size_t line_length_;
    bool cut_;
    char pool_[POOL];
    size_t used_;
    bool overflow_;
};

// An entry in the pool: name length, value length (little-endian words),
// the name in lower case, the value.
inline uint16_t entry_word(const char* p)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

template <class Text>
const char* ConfigStore::find(const Text& name, uint16_t* length) const
{
    for (size_t at = 0; at < used_;) {
        const char* entry = pool_ + at;
        uint16_t name_length = entry_word(entry);
        uint16_t value_length = entry_word(entry + 2);
        const char* stored = entry + 4;
        uint16_t i = 0;
        while (i < name_length && stored[i] == lightbar::config_syntax::lower(name.at(i)) && name.at(i) != '\0')
            ++i;
        if (i == name_length && name.at(i) == '\0') {
            *length = value_length;
            return stored + name_length;
        }
        at += 4u + name_length + value_length;
    }
    return nullptr;
}

}  // namespace doshost
