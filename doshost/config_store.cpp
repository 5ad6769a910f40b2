/*
 * Gathers configuration text, fed in pieces of whatever size, into lines and packs each entry it
 * finds into a pool the caller supplies. An entry is a header of three low-byte-first words (name
 * length, value length, link), then the lowercased name and the value. Entries whose names hash
 * alike are chained through the link. begin() must come first, since it sets the buffers and
 * empties the chains; end() comes after the last feed().
 */
#include "doshost/config_store.h"

namespace doshost {

using namespace lightbar::config_syntax;

size_t ConfigStore::pool_for(size_t bytes, size_t lines)
{
    // A line of n bytes, its end included, holds an entry of at most
    // n - 2 + ENTRY_HEADER bytes; the last line may lack its end.
    const size_t most = bytes + (lines + 1) * (ENTRY_HEADER - 1);
    return most < POOL ? most : POOL;
}

void ConfigStore::begin(char* pool, size_t pool_bytes, char* line, size_t line_bytes)
{
    pool_ = pool;
    pool_room_ = pool_bytes;
    line_ = line;
    line_room_ = line_bytes;
    line_length_ = 0;
    cut_ = false;
    used_ = 0;
    overflow_ = false;
    for (uint16_t& bucket : buckets_)
        bucket = 0;
}

void ConfigStore::feed(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        if (c == '\n') {
            finish_line();
            continue;
        }
        // A line longer than the buffer loses its tail, and what fitted is still parsed as a line.
        if (line_length_ < line_room_)
            line_[line_length_++] = c;
        else
            cut_ = true;
    }
}

void ConfigStore::end()
{
    // Only a last line without its line end is still waiting here.
    if (line_length_ > 0 || cut_)
        finish_line();
}

void ConfigStore::finish_line()
{
    size_t length = line_length_;
    if (length > 0 && line_[length - 1] == '\r')
        --length;
    Line line;
    if (split_line({line_, length}, line) == LineKind::entry)
        add(line);
    line_length_ = 0;
    cut_ = false;
}

const char* ConfigStore::find_lower(const char* name, uint16_t length, uint8_t hash) const
{
    // Links and buckets hold an entry's offset plus one, so that 0 can end a chain: the entry at
    // offset 0 is link 1.
    for (uint16_t link = buckets_[hash]; link != 0;) {
        const char* entry = pool_ + (link - 1);
        link = entry_word(entry + 4);
        if (entry_word(entry) != length)
            continue;
        uint16_t i = 0;
        while (i < length && entry[ENTRY_HEADER + i] == name[i])
            ++i;
        if (i == length)
            return entry;
    }
    return nullptr;
}

void ConfigStore::add(Line line)
{
    size_t room = pool_room_ - used_;
    // Once one entry has not fitted, every later one is refused too, even if it is small enough.
    if (overflow_ || room < ENTRY_HEADER + line.name.length) {
        overflow_ = true;
        return;
    }
    char* entry = pool_ + used_;
    char* name = entry + ENTRY_HEADER;
    uint8_t hash = 0;
    // The name is built in free pool space before it is known to be kept; used_ moves only at the
    // end, so a duplicate or an overflow leaves no entry behind.
    for (size_t i = 0; i < line.name.length; ++i) {
        name[i] = lower(line.name.text[i]);
        hash = name_hash_step(hash, name[i]);
    }
    uint16_t name_length = static_cast<uint16_t>(line.name.length);
    if (find_lower(name, name_length, hash))
        return;  // the first occurrence counts

    // The value, cut at a zero byte: nobody can read past one.
    char* value = name + name_length;
    size_t value_room = room - ENTRY_HEADER - name_length;
    size_t value_length = 0;
    bool ended = false;
    auto emit = [&](char c) {
        if (ended || c == '\0') {
            ended = true;
            return;
        }
        if (value_length < value_room)
            value[value_length] = c;
        else
            overflow_ = true;
        ++value_length;
    };
    if (is_quoted(line.value))
        unquote(line.value, emit);
    else
        for (size_t i = 0; i < line.value.length; ++i)
            emit(line.value.text[i]);
    if (overflow_)
        return;
    uint16_t next = buckets_[hash];
    entry[0] = static_cast<char>(name_length & 0xFF);
    entry[1] = static_cast<char>(name_length >> 8);
    entry[2] = static_cast<char>(value_length & 0xFF);
    entry[3] = static_cast<char>(value_length >> 8);
    entry[4] = static_cast<char>(next & 0xFF);
    entry[5] = static_cast<char>(next >> 8);
    // The entry becomes the head of its chain. Name "Ab" with value "xyz" in an empty pool stores
    // lengths 2 and 3 and link 0, sets the bucket to 1 and moves used_ by the header plus 5.
    buckets_[hash] = static_cast<uint16_t>(used_ + 1);
    used_ += ENTRY_HEADER + name_length + value_length;
}

}  // namespace doshost
