// The DOS host's configuration reader: the file is read once, a chunk at a
// time, and every name's first value is kept in one pool, so that the
// plug-in's hundreds of reads are answered from memory.  The pool and the
// line buffer are memory the caller gives, sized to the file: LBHOST takes
// them from DOS behind its own segment's stack (session.cpp).  The line syntax is
// that of every host (platform/config_syntax.h); the way lines are cut from
// the file (LF or CRLF, lines longer than MAX_LINE kept up to MAX_LINE
// bytes) is the native reader's.  Freestanding: no library, no heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/config_syntax.h"

namespace doshost {

class ConfigStore {
public:
    static constexpr size_t MAX_LINE = 4096;
    static constexpr size_t POOL = 32 * 1024;
    static constexpr size_t ENTRY_HEADER = 6;

    // What a file needs: the pool for `bytes` bytes in `lines` lines (each
    // entry holds its name and value in fewer bytes than its line took,
    // plus a header, less the '=' and the line end), and the line buffer
    // for its longest line; at most POOL and MAX_LINE.
    static size_t pool_for(size_t bytes, size_t lines);
    static size_t line_for(size_t longest) { return longest < MAX_LINE ? longest : MAX_LINE; }

    // Starts a new file in a pool of `pool_bytes` at `pool` and a line
    // buffer of `line_bytes` at `line` (a line longer is kept up to it);
    // everything kept so far is dropped.
    void begin(char* pool, size_t pool_bytes, char* line, size_t line_bytes);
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
    // The entry whose name is `name` (already lower case) in bucket `hash`, or null.
    const char* find_lower(const char* name, uint16_t length, uint8_t hash) const;

    // No initialisers: the DOS host keeps one in zeroed static storage and
    // must not need a constructor run; begin() sets every field.
    char* line_;
    size_t line_room_;
    size_t line_length_;
    bool cut_;
    char* pool_;
    size_t pool_room_;
    size_t used_;
    bool overflow_;
    uint16_t buckets_[256];  // first entry of each bucket, offset + 1
};

// An entry in the pool: name length, value length, the next entry of the
// same hash bucket (offset + 1, 0 for none; little-endian words), then the
// name in lower case and the value.
inline uint16_t entry_word(const char* p)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

// The bucket of a name, over its bytes in lower case.
inline uint8_t name_hash_step(uint8_t hash, char lower_c)
{
    return static_cast<uint8_t>(hash * 31u + static_cast<uint8_t>(lower_c));
}

template <class Text>
const char* ConfigStore::find(const Text& name, uint16_t* length) const
{
    using lightbar::config_syntax::lower;
    // One pass over the name for its bucket and length; the names in the
    // bucket are then compared only when their lengths agree.
    uint8_t hash = 0;
    uint32_t name_length = 0;
    for (char c = name.at(0); c != '\0' && name_length < 0xFFFF; c = name.at(static_cast<uint16_t>(++name_length)))
        hash = name_hash_step(hash, lower(c));
    for (uint16_t link = buckets_[hash]; link != 0;) {
        const char* entry = pool_ + (link - 1);
        uint16_t stored_length = entry_word(entry);
        link = entry_word(entry + 4);
        if (stored_length != name_length)
            continue;
        const char* stored = entry + ENTRY_HEADER;
        uint16_t i = 0;
        while (i < stored_length && stored[i] == lower(name.at(i)))
            ++i;
        if (i == stored_length) {
            *length = entry_word(entry + 2);
            return stored + stored_length;
        }
    }
    return nullptr;
}

}  // namespace doshost
