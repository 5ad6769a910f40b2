// What the emulated host asks of the x86 emulator library beyond its plain
// functions, forwarded by unicorn_loader.cpp.  Private to emulator/.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace lightbar::emulation {

// The library's record of the translated block at `address` (its control
// "request the block cache"): its size and instruction count in `block`.
uc_err request_block_cache(uc_engine* uc, uint64_t address, uc_tb* block);

}  // namespace lightbar::emulation
