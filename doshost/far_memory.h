// Memory outside the host's own segment, always named by segment and
// offset.  Reached through FS, which the compiled code never uses, so that
// DS, ES and SS stay as the C++ code expects them.
#pragma once

#include <stdint.h>

namespace doshost {

struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};

// A far pointer as it lies in memory: offset word, then segment word.
inline FarPointer far_pointer(const uint16_t* words) { return {words[0], words[1]}; }

inline FarPointer far_pointer_at(uint16_t segment, uint16_t offset) { return {offset, segment}; }

inline uint32_t packed(FarPointer p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }

inline uint8_t far_read8(FarPointer p)
{
    uint8_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movb %%fs:(%k2), %0"
                     : "=q"(value)
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset))
                     : "memory");
    return value;
}

inline uint16_t far_read16(FarPointer p)
{
    uint16_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movw %%fs:(%k2), %0"
                     : "=r"(value)
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset))
                     : "memory");
    return value;
}

inline void far_write8(FarPointer p, uint8_t value)
{
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movb %b2, %%fs:(%k1)"
                     :
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset)), "q"(value)
                     : "memory");
}

inline void far_write16(FarPointer p, uint16_t value)
{
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movw %w2, %%fs:(%k1)"
                     :
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset)), "r"(value)
                     : "memory");
}

// `p` moved on by `bytes`, wrapping within its segment as 16-bit code does.
inline FarPointer far_add(FarPointer p, uint16_t bytes)
{
    return {static_cast<uint16_t>(p.offset + bytes), p.segment};
}

// A zero-terminated text in another segment, read a byte at a time.
struct FarText {
    FarPointer start;
    char at(uint16_t index) const { return static_cast<char>(far_read8(far_add(start, index))); }
};

}  // namespace doshost
