// A real-mode far pointer: a 16-bit offset within a 16-bit segment, the
// segment counting paragraphs of 16 bytes.  In memory, and packed into 32
// bits as the 16-bit code passes it, the offset is the low word and the
// segment the high word.
//
// The type and its arithmetic serve every party of the image's contract:
// the 16-bit code (g++ -m16), the image writer and the emulated host.  The
// accessors at the end read and write memory through such a pointer from
// 16-bit code; the emulated host reaches its machine's memory at linear().
#pragma once

#include <stdint.h>

struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};

constexpr FarPointer far_pointer_at(uint16_t segment, uint16_t offset) { return FarPointer{offset, segment}; }

// A pointer packed as the 16-bit code passes it: offset low, segment high.
constexpr FarPointer far_pointer(uint32_t packed)
{
    return FarPointer{static_cast<uint16_t>(packed & 0xFFFFu), static_cast<uint16_t>(packed >> 16)};
}

constexpr uint32_t packed(FarPointer p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }

// A pointer as it lies in memory: offset word, then segment word.
constexpr FarPointer far_pointer(const uint16_t* words) { return FarPointer{words[0], words[1]}; }

// `p` moved on by `bytes`, wrapping within its segment as 16-bit code does.
constexpr FarPointer far_add(FarPointer p, uint16_t bytes)
{
    return FarPointer{static_cast<uint16_t>(p.offset + bytes), p.segment};
}

// The address the pointer names in the first megabyte (and the 64 KiB
// above it that a segment near the top reaches).
constexpr uint32_t linear(FarPointer p) { return static_cast<uint32_t>(p.segment) * 16u + p.offset; }

constexpr bool operator==(FarPointer a, FarPointer b) { return a.offset == b.offset && a.segment == b.segment; }
constexpr bool operator!=(FarPointer a, FarPointer b) { return !(a == b); }

#if defined(__i386__)
// Memory behind a far pointer, from 16-bit code.  Reached through FS,
// which the compiled code never uses, so that DS, ES and SS stay as the
// compiled code expects them; the routine that enters 16-bit code from its
// host saves FS and gives it back.

// The value of type T (1, 2 or 4 bytes) at `p`; the assembler takes the
// width of the move from the register that T is given.
template <typename T>
inline T far_read(FarPointer p)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "a byte, a word or a double word");
    T value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "mov %%fs:(%k2), %0"
                     : "=q"(value)
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset))
                     : "memory");
    return value;
}

template <typename T>
inline void far_write(FarPointer p, T value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "a byte, a word or a double word");
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "mov %2, %%fs:(%k1)"
                     :
                     : "r"(p.segment), "r"(static_cast<uint32_t>(p.offset)), "q"(value)
                     : "memory");
}

inline uint8_t far_read8(FarPointer p) { return far_read<uint8_t>(p); }
inline uint16_t far_read16(FarPointer p) { return far_read<uint16_t>(p); }
inline uint32_t far_read32(FarPointer p) { return far_read<uint32_t>(p); }
inline void far_write8(FarPointer p, uint8_t value) { far_write<uint8_t>(p, value); }
inline void far_write16(FarPointer p, uint16_t value) { far_write<uint16_t>(p, value); }
#endif
