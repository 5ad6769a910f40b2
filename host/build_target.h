// The few types in which the two builds of the plug-in differ.
//
// Natively the plug-in is linked into a host written in C++: an argument
// vector is an array of C strings and a text handed to the host is a plain
// pointer.  In the DOS image (built with LIGHTBAR_DOS defined) the host's
// argument vector lives in the host's memory and is reached by far pointers;
// the plug-in never reads the configuration name itself, it only hands the
// far pointer back to the host, so the difference stays in this header.
#pragma once

#include <stdint.h>

// A key handler as the host calls it (kind 6: one key code, result 1 or 0).
typedef int16_t (*HookHandler)(int16_t key);

#if defined(LIGHTBAR_DOS)

#include "host/far_pointer.h"

// A far pointer packed as the host passes it: offset in the low word,
// segment in the high word.
typedef uint32_t ArgVector;
typedef uint32_t ConfigName;

// Element `index` of the host's argument vector, read through FS so that no
// segment register the compiled code relies on is disturbed.
inline ConfigName argument(ArgVector vector, int16_t index)
{
    return far_read32(far_add(far_pointer(vector), static_cast<uint16_t>(4 * index)));
}

// The segment that holds the plug-in's data, handed to the host with a hook.
inline uint16_t plugin_data_segment()
{
    uint16_t segment;
    __asm__ volatile("movw %%ds, %0" : "=r"(segment));
    return segment;
}

#else

typedef char* const* ArgVector;
typedef const char* ConfigName;

inline ConfigName argument(ArgVector vector, int16_t index) { return vector[index]; }

// A native host has one flat address space: there is no data segment to hand over.
inline uint16_t plugin_data_segment() { return 0; }

#endif
