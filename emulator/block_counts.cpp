// Instructions per translated block, by the block's address: the library
// translates a block once and runs it many times, and is asked only when a
// block is new here.
#include "emulator/machine.h"
#include "emulator/unicorn_loader.h"

namespace lightbar {

using namespace emulation;

// The library's count for the block at `address` of `size` bytes.  Should
// it have none, the size in bytes stands in: never fewer than the
// instructions.
uint32_t EmulatedMachine::Machine::instructions_in(uint32_t address, uint32_t size)
{
    BlockCount& known = block_counts[(address ^ address >> 12) & (BLOCK_COUNTS - 1)];
    if (known.address == address && known.size == size)
        return known.instructions;
    uc_tb block{};
    const bool counted = request_block_cache(uc, address, &block) == UC_ERR_OK && block.size == size;
    known = {address, size, counted ? block.icount : size};
    return known.instructions;
}

}  // namespace lightbar
