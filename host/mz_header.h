// The DOS MZ executable header, stated once: the image writer fills it, and
// the emulated host and the DOS host read it and check it the same way
// before anything of the file is loaded or relocated.  Freestanding: usable
// from g++ -m16 code.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mz {

// The fixed header at file offset 0.  Words are little-endian.
struct MzHeader {
    uint16_t magic;                 // MAGIC
    uint16_t last_page_bytes;       // bytes used in the last 512-byte page; 0: all of it
    uint16_t pages;                 // 512-byte pages of the file, the last one counted whole
    uint16_t relocation_count;      // entries in the relocation table
    uint16_t header_paragraphs;     // the header, relocation table included, in paragraphs
    uint16_t min_extra_paragraphs;  // memory the program needs behind its load image
    uint16_t max_extra_paragraphs;  // memory it would take behind its load image
    uint16_t ss;                    // initial SS, relative to the load segment
    uint16_t sp;                    // initial SP
    uint16_t checksum;
    uint16_t ip;                    // entry point IP
    uint16_t cs;                    // entry point CS, relative to the load segment
    uint16_t relocation_table;      // file offset of the relocation table
    uint16_t overlay;               // overlay number, 0 for the program
};

// One relocation entry: the address of a segment word of the load image,
// relative to the load image.
struct MzRelocation {
    uint16_t offset;
    uint16_t segment;
};

constexpr uint16_t MAGIC = 'M' | 'Z' << 8;
constexpr uint16_t PAGE_BYTES = 512;
constexpr uint16_t PARAGRAPH_BYTES = 16;
constexpr uint16_t HEADER_BYTES = sizeof(MzHeader);
constexpr uint16_t RELOCATION_BYTES = sizeof(MzRelocation);
constexpr size_t WORDS = HEADER_BYTES / 2;

constexpr uint16_t MAGIC_AT = offsetof(MzHeader, magic);
constexpr uint16_t LAST_PAGE_BYTES_AT = offsetof(MzHeader, last_page_bytes);
constexpr uint16_t PAGES_AT = offsetof(MzHeader, pages);
constexpr uint16_t RELOCATION_COUNT_AT = offsetof(MzHeader, relocation_count);
constexpr uint16_t HEADER_PARAGRAPHS_AT = offsetof(MzHeader, header_paragraphs);
constexpr uint16_t MIN_EXTRA_AT = offsetof(MzHeader, min_extra_paragraphs);
constexpr uint16_t MAX_EXTRA_AT = offsetof(MzHeader, max_extra_paragraphs);
constexpr uint16_t SS_AT = offsetof(MzHeader, ss);
constexpr uint16_t SP_AT = offsetof(MzHeader, sp);
constexpr uint16_t CHECKSUM_AT = offsetof(MzHeader, checksum);
constexpr uint16_t IP_AT = offsetof(MzHeader, ip);
constexpr uint16_t CS_AT = offsetof(MzHeader, cs);
constexpr uint16_t RELOCATION_TABLE_AT = offsetof(MzHeader, relocation_table);
constexpr uint16_t OVERLAY_AT = offsetof(MzHeader, overlay);

static_assert(MAGIC_AT == 0x00, "magic at 0x00");
static_assert(LAST_PAGE_BYTES_AT == 0x02, "last_page_bytes at 0x02");
static_assert(PAGES_AT == 0x04, "pages at 0x04");
static_assert(RELOCATION_COUNT_AT == 0x06, "relocation_count at 0x06");
static_assert(HEADER_PARAGRAPHS_AT == 0x08, "header_paragraphs at 0x08");
static_assert(MIN_EXTRA_AT == 0x0A, "min_extra_paragraphs at 0x0A");
static_assert(MAX_EXTRA_AT == 0x0C, "max_extra_paragraphs at 0x0C");
static_assert(SS_AT == 0x0E, "ss at 0x0E");
static_assert(SP_AT == 0x10, "sp at 0x10");
static_assert(CHECKSUM_AT == 0x12, "checksum at 0x12");
static_assert(IP_AT == 0x14, "ip at 0x14");
static_assert(CS_AT == 0x16, "cs at 0x16");
static_assert(RELOCATION_TABLE_AT == 0x18, "relocation_table at 0x18");
static_assert(OVERLAY_AT == 0x1A, "overlay at 0x1A");
static_assert(HEADER_BYTES == 0x1C, "the fixed header is 28 bytes");
static_assert(RELOCATION_BYTES == 4, "a relocation entry is two words");

// The header from the first HEADER_BYTES bytes of a file, and back.
inline MzHeader read_header(const uint8_t* bytes)
{
    uint16_t words[WORDS];
    for (size_t i = 0; i < WORDS; ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    MzHeader header;
    __builtin_memcpy(&header, words, sizeof header);
    return header;
}

inline void write_header(const MzHeader& header, uint8_t* bytes)
{
    uint16_t words[WORDS];
    __builtin_memcpy(words, &header, sizeof header);
    for (size_t i = 0; i < WORDS; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

// The file's size as the header gives it.
constexpr uint32_t file_bytes(const MzHeader& h)
{
    return h.pages == 0 ? 0
                        : static_cast<uint32_t>(h.pages - 1) * PAGE_BYTES + (h.last_page_bytes ? h.last_page_bytes : PAGE_BYTES);
}
constexpr uint32_t header_bytes(const MzHeader& h) { return static_cast<uint32_t>(h.header_paragraphs) * PARAGRAPH_BYTES; }
// The load image: the file behind the header.  Valid once check() passed.
constexpr uint32_t load_bytes(const MzHeader& h) { return file_bytes(h) - header_bytes(h); }
// The load image and the memory it needs behind it.
constexpr uint32_t memory_bytes(const MzHeader& h)
{
    return (load_bytes(h) + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES * PARAGRAPH_BYTES +
           static_cast<uint32_t>(h.min_extra_paragraphs) * PARAGRAPH_BYTES;
}

// What a loader may read of a file `actual_file_bytes` long into the load
// image's place: some read whole 512-byte pages, past the last page's
// count of bytes, up to the end of the file.  A block for the load image
// holds at least this.
constexpr uint32_t loader_read_bytes(const MzHeader& h, uint32_t actual_file_bytes)
{
    const uint32_t pages = static_cast<uint32_t>(h.pages) * PAGE_BYTES;
    return (pages < actual_file_bytes ? pages : actual_file_bytes) - header_bytes(h);
}

// What is wrong with a header, the first fault found.
enum class Fault : uint8_t {
    NONE,
    NOT_MZ,            // no "MZ" at offset 0
    SIZE_MISMATCH,     // pages, last page and header size contradict each other
    SHORT_FILE,        // the file is shorter than the header says
    RELOCATION_TABLE,  // the relocation table does not lie inside the header
    STACK,             // SS:SP lies outside the load image and its minimum extra memory
    STACK_IN_IMAGE,    // the stack's STACK_BYTES below SS:SP reach into the load image
};

// The stack behind the load image that the minimum extra memory covers,
// with the uninitialised data below it: a program's data lies between the
// load image and its stack, so a stack inside the load image leaves its
// data no room in what the header asks DOS for.
constexpr uint32_t STACK_BYTES = 256;

// The header's own consistency and its agreement with the file, which is
// `actual_file_bytes` long.  The relocation entries are checked one by one
// with relocation_inside().
constexpr Fault check(const MzHeader& h, uint32_t actual_file_bytes)
{
    if (h.magic != MAGIC)
        return Fault::NOT_MZ;
    if (h.pages == 0 || h.last_page_bytes >= PAGE_BYTES || header_bytes(h) < HEADER_BYTES ||
        header_bytes(h) > file_bytes(h))
        return Fault::SIZE_MISMATCH;
    if (file_bytes(h) > actual_file_bytes)
        return Fault::SHORT_FILE;
    if (h.relocation_count != 0 && h.relocation_table < HEADER_BYTES)
        return Fault::RELOCATION_TABLE;
    if (static_cast<uint32_t>(h.relocation_table) + static_cast<uint32_t>(h.relocation_count) * RELOCATION_BYTES >
        header_bytes(h))
        return Fault::RELOCATION_TABLE;
    const uint32_t stack_top = static_cast<uint32_t>(h.ss) * PARAGRAPH_BYTES + h.sp;
    if (stack_top > memory_bytes(h))
        return Fault::STACK;
    if (stack_top < (load_bytes(h) + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES * PARAGRAPH_BYTES + STACK_BYTES)
        return Fault::STACK_IN_IMAGE;
    return Fault::NONE;
}

// True when the segment word that `entry` names lies inside the load image.
constexpr bool relocation_inside(const MzHeader& h, MzRelocation entry)
{
    return static_cast<uint32_t>(entry.segment) * PARAGRAPH_BYTES + entry.offset + 2 <= load_bytes(h);
}

}  // namespace mz
