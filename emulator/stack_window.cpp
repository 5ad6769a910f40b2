// The conventional memory as the library sees it, and the one page of it
// that is reached through callbacks instead.
//
// The memory lies in a buffer of the host's, so that the host reads texts
// and arguments in place.  The library keeps no record of which RAM was
// written since code was translated from it, so every store into its RAM
// looks for translated code on the page and keeps page bookkeeping for it;
// a store through a memory-mapped callback does not.  The compiled 32-bit
// code of the plug-in stores most on the stack, so the page at the top of
// the host's stack is mapped as callbacks onto the same buffer.  That page
// is the lowest one mapped: the library looks up the region of every such
// access starting with its lowest one, and finds it there first.
// bench/image-bench.sh shows what each way costs per move.
#include <algorithm>
#include <cstring>

#include "emulator/machine.h"

namespace lightbar {

using namespace emulation;

void EmulatedMachine::Machine::map_memory()
{
    uc_mmio_map(uc, STACK_WINDOW_BEGIN, STACK_WINDOW_END - STACK_WINDOW_BEGIN, &read_stack_window,
                memory.get() + STACK_WINDOW_BEGIN, &write_stack_window, memory.get() + STACK_WINDOW_BEGIN);
    uc_mem_map_ptr(uc, STACK_WINDOW_END, MEMORY_BYTES - STACK_WINDOW_END, UC_PROT_ALL,
                   memory.get() + STACK_WINDOW_END);
}


// The library asks for accesses of 1, 2, 4 or 8 bytes.
uint64_t EmulatedMachine::Machine::read_stack_window(uc_engine*, uint64_t offset, unsigned size, void* window)
{
    const uint8_t* at = static_cast<const uint8_t*>(window) + offset;
    switch (size) {
    case 2: {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    case 4: {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    case 1:
        return *at;
    default: {
        uint64_t value = 0;
        std::memcpy(&value, at, std::min<size_t>(size, sizeof value));
        return value;
    }
    }
}

void EmulatedMachine::Machine::write_stack_window(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                                  void* window)
{
    uint8_t* at = static_cast<uint8_t*>(window) + offset;
    switch (size) {
    case 2: {
        const uint16_t word = (uint16_t)value;
        std::memcpy(at, &word, 2);
        return;
    }
    case 4: {
        const uint32_t dword = (uint32_t)value;
        std::memcpy(at, &dword, 4);
        return;
    }
    case 1:
        *at = (uint8_t)value;
        return;
    default:
        std::memcpy(at, &value, std::min<size_t>(size, sizeof value));
    }
}

}  // namespace lightbar
