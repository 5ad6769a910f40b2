// Memory outside LBHOST's own segment, always named by segment and offset:
// the far pointers and accessors that every party of the image's contract
// shares (host/far_pointer.h), and a text read through them.
#pragma once

#include <stdint.h>

#include "host/far_pointer.h"

namespace doshost {

// A zero-terminated text in another segment, read a byte at a time.
struct FarText {
    FarPointer start;
    char at(uint16_t index) const { return static_cast<char>(far_read8(far_add(start, index))); }
};

}  // namespace doshost
