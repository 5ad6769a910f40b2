// The x86 emulator library as a module of lightbar's own, loaded on first
// use like the shared library: the library's functions that the emulated
// host calls, linked from its static archive with every reference inside
// the module bound when it is linked, so that loading it resolves only the
// references of those functions, not every symbol of the shared library.
// bench/image-bench.sh shows what loading each costs.
#include <unicorn/unicorn.h>

// Naming the functions links them, and all they need, from the archive.
extern "C" __attribute__((used)) const void* const lightbar_emulator_functions[] = {
    reinterpret_cast<const void*>(&uc_open),          reinterpret_cast<const void*>(&uc_close),
    reinterpret_cast<const void*>(&uc_strerror),      reinterpret_cast<const void*>(&uc_reg_read),
    reinterpret_cast<const void*>(&uc_reg_write),     reinterpret_cast<const void*>(&uc_mem_map),
    reinterpret_cast<const void*>(&uc_reg_read_batch), reinterpret_cast<const void*>(&uc_reg_write_batch),
    reinterpret_cast<const void*>(&uc_mem_map_ptr),   reinterpret_cast<const void*>(&uc_mmio_map),
    reinterpret_cast<const void*>(&uc_mem_read),      reinterpret_cast<const void*>(&uc_mem_write),
    reinterpret_cast<const void*>(&uc_emu_start),     reinterpret_cast<const void*>(&uc_emu_stop),
    reinterpret_cast<const void*>(&uc_hook_add),      reinterpret_cast<const void*>(&uc_ctl),
    reinterpret_cast<const void*>(&uc_context_alloc), reinterpret_cast<const void*>(&uc_context_save),
    reinterpret_cast<const void*>(&uc_context_restore), reinterpret_cast<const void*>(&uc_context_free),
};
