// The x86 emulator library is loaded when the first machine is made, not
// when lightbar starts: merely linking it makes every process run the
// library's own initialisers at start-up, which a native run, a check or a
// preview should not pay for.  These definitions stand in for the
// library's functions and forward to it once it is loaded.
#include <dlfcn.h>
#include "emulator/unicorn_loader.h"

#include <string>

namespace {

// Our module of the library, installed and in the build tree (see
// emulator/CMakeLists.txt), then the library's own shared object.
constexpr const char* LIBRARIES[] = {
#if defined(LIGHTBAR_EMULATOR_MODULES)
    LIGHTBAR_EMULATOR_MODULES,
#endif
    "libunicorn.so.2",
};

std::string load_error;

void* library()
{
    static void* handle = [] {
        const char* why = nullptr;
        for (const char* name : LIBRARIES) {
            if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL))
                return h;
            why = dlerror();
        }
        load_error = std::string("the x86 emulator library cannot be loaded: ") + (why ? why : "libunicorn.so.2");
        return static_cast<void*>(nullptr);
    }();
    return handle;
}

template <typename Function>
Function resolve(const char* name)
{
    void* handle = library();
    return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

}  // namespace

// Each forwarder answers UC_ERR_HANDLE when the library is missing; a machine
// that cannot be opened reports load_error through uc_strerror.
#define LIGHTBAR_FORWARD(name, parameters, arguments)                       \
    extern "C" uc_err name parameters                                       \
    {                                                                       \
        static const auto target = resolve<decltype(&name)>(#name);         \
        return target ? target arguments : UC_ERR_HANDLE;                   \
    }

LIGHTBAR_FORWARD(uc_open, (uc_arch arch, uc_mode mode, uc_engine** uc), (arch, mode, uc))
LIGHTBAR_FORWARD(uc_close, (uc_engine* uc), (uc))
LIGHTBAR_FORWARD(uc_reg_write, (uc_engine* uc, int regid, const void* value), (uc, regid, value))
LIGHTBAR_FORWARD(uc_reg_read, (uc_engine* uc, int regid, void* value), (uc, regid, value))
LIGHTBAR_FORWARD(uc_reg_read_batch, (uc_engine* uc, int* regs, void** values, int count), (uc, regs, values, count))
LIGHTBAR_FORWARD(uc_reg_write_batch, (uc_engine* uc, int* regs, void* const* values, int count),
                 (uc, regs, values, count))
LIGHTBAR_FORWARD(uc_mem_write, (uc_engine* uc, uint64_t address, const void* bytes, size_t size),
                 (uc, address, bytes, size))
LIGHTBAR_FORWARD(uc_mem_map_ptr, (uc_engine* uc, uint64_t address, size_t size, uint32_t perms, void* bytes),
                 (uc, address, size, perms, bytes))
LIGHTBAR_FORWARD(uc_mmio_map,
                 (uc_engine* uc, uint64_t address, size_t size, uc_cb_mmio_read_t read, void* read_data,
                  uc_cb_mmio_write_t write, void* write_data),
                 (uc, address, size, read, read_data, write, write_data))
LIGHTBAR_FORWARD(uc_mem_read, (uc_engine* uc, uint64_t address, void* bytes, size_t size),
                 (uc, address, bytes, size))
LIGHTBAR_FORWARD(uc_mem_map, (uc_engine* uc, uint64_t address, size_t size, uint32_t perms),
                 (uc, address, size, perms))
LIGHTBAR_FORWARD(uc_emu_start, (uc_engine* uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count),
                 (uc, begin, until, timeout, count))
LIGHTBAR_FORWARD(uc_emu_stop, (uc_engine* uc), (uc))
LIGHTBAR_FORWARD(uc_context_alloc, (uc_engine* uc, uc_context** context), (uc, context))
LIGHTBAR_FORWARD(uc_context_save, (uc_engine* uc, uc_context* context), (uc, context))
LIGHTBAR_FORWARD(uc_context_restore, (uc_engine* uc, uc_context* context), (uc, context))
LIGHTBAR_FORWARD(uc_context_free, (uc_context* context), (context))

// The library's control call takes its control word as a C enum; the
// words it expects (a control number combined with the direction bits)
// lie outside that enum's range, so on this side the word is an unsigned
// integer of the same size, passed as the library's C code reads it, and
// no value of the enum type is ever made from it.
namespace lightbar::emulation {

uc_err request_block_cache(uc_engine* uc, uint64_t address, uc_tb* block)
{
    using Control = uc_err (*)(uc_engine*, uint32_t, ...);
    static_assert(sizeof(uc_control_type) == sizeof(uint32_t), "the control word is passed as 32 bits");
    static const auto target = resolve<Control>("uc_ctl");
    if (!target)
        return UC_ERR_HANDLE;
    constexpr uint32_t request = (uint32_t)UC_CTL_IO_READ_WRITE << 30 | 2u << 26 | (uint32_t)UC_CTL_TB_REQUEST_CACHE;
    return target(uc, request, address, block);
}

}  // namespace lightbar::emulation

// Only the hook kinds that take no further arguments are used here
// (code, block and interrupt hooks), so nothing is lost by not forwarding "...".
extern "C" uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data,
                              uint64_t begin, uint64_t end, ...)
{
    static const auto target = resolve<decltype(&uc_hook_add)>("uc_hook_add");
    if (!target || type == UC_HOOK_INSN || type == UC_HOOK_TCG_OPCODE)
        return target ? UC_ERR_ARG : UC_ERR_HANDLE;
    return target(uc, hh, type, callback, user_data, begin, end);
}

extern "C" const char* uc_strerror(uc_err code)
{
    static const auto target = resolve<decltype(&uc_strerror)>("uc_strerror");
    if (!target)
        return load_error.c_str();
    return target(code);
}
