// The emulated PC behind EmulatedMachine: the engine and its hooks
// (machine.cpp), its registers and memory (machine_memory.cpp,
// stack_window.cpp), the instruction count (block_counts.cpp), the running
// of the image from one call of the host to the next (far_calls.cpp), the
// register checks at each crossing (register_checks.cpp) and the service
// calls (service_calls.cpp).  The library's aborts are contained by
// abort_containment.h.  Private to emulator/.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "host/far_pointer.h"

namespace lightbar {
namespace emulation {

constexpr uint32_t MEMORY_BYTES = 0x40000;        // conventional memory the host uses
constexpr uint32_t HOST_CODE_BASE = 0xF0000;      // EmulatedMachine::HOST_CODE * 16
constexpr uint32_t HOST_CODE_BYTES = 0x1000;
constexpr uint16_t RETURN_TRAP = 0x0800;          // where the image returns to the host
constexpr uint16_t HANDLER_RETURN_TRAP = 0x0810;  // where an installed handler returns
constexpr uint8_t SERVICE_INTERRUPT = 0xE0;       // service entry points: INT E0h; RETF
constexpr int MAX_HANDLER_DEPTH = 8;              // a handler that calls services that call it
// The page at the top of the host's stack, reached through callbacks, and the
// lowest page mapped (see stack_window.cpp).
constexpr uint32_t STACK_WINDOW_END =
    (EmulatedMachine::HOST_SS * 16u + EmulatedMachine::HOST_SP + 0xFFFu) & ~0xFFFu;
constexpr uint32_t STACK_WINDOW_BEGIN = STACK_WINDOW_END - 0x1000;
static_assert(STACK_WINDOW_END <= MEMORY_BYTES, "the stack lies in the conventional memory");
static_assert(STACK_WINDOW_BEGIN == 0, "the stack's page is the lowest mapped");

// Garbage for the high halves of 32-bit registers and for registers the
// image must keep.
constexpr uint32_t GARBAGE_ESP_HIGH = 0xDEAD0000;
constexpr uint32_t GARBAGE_EBP = 0xBEEF5A5A;
constexpr uint32_t GARBAGE_EBX = 0xC0DE1111;
constexpr uint32_t GARBAGE_ECX = 0x6666CCCC;
constexpr uint32_t GARBAGE_EDX = 0x7777DDDD;
constexpr uint32_t GARBAGE_ESI = 0xFACE2222;
constexpr uint32_t GARBAGE_EDI = 0xF00D3333;
// Segments the host holds in FS and GS, neither the image's nor its own.
constexpr uint16_t HOST_FS = 0x0255;
constexpr uint16_t HOST_GS = 0x0266;

constexpr uint32_t linear(uint16_t segment, uint16_t offset) { return ::linear(far_pointer_at(segment, offset)); }

// How a run ends early: thrown only outside Unicorn's callbacks.
struct Fault {
    std::string message;
};

// The key source ended: the run ends as a hang-up.
struct HungUp {};

std::string hex(uint32_t value, int digits = 4);

}  // namespace emulation

// The machine and everything its callbacks touch.
struct EmulatedMachine::Machine {
    HostServices& services;
    std::unique_ptr<uint8_t[]> memory;  // the conventional memory, MEMORY_BYTES
    uc_engine* uc = nullptr;
    uc_hook block_hook = 0, stub_hook = 0, exit_hook = 0, interrupt_hook = 0;
    std::vector<uint8_t> filled;    // per slot: 1 when the host fills it
    bool loaded = false;
    uint16_t plugin_ds = 0;         // from the header's data_segment word
    uint32_t load_end = 0;          // linear end of the load image and its extra memory

    // Set by the callbacks, acted on after uc_emu_start returns.
    std::exception_ptr pending_error;  // thrown by a service served within a run
    uint64_t nested_runs = 0;       // runs of the handler started from within a service
    std::string fault;
    bool exited = false;            // kit_exit was reached
    uint64_t instructions = 0;
    uint64_t budget = 0;
    uint64_t since_service = 0;     // instructions since the last call of the host
    uint64_t stall_limit = 0;
    int handler_depth = 0;          // handlers entered from services called by handlers

    // The return into the plug-in after the service being served.
    bool return_due = false;
    uint32_t return_address = 0;
    uint16_t return_ax = 0;
    uint8_t return_slot = 0;

    ContractChecks checks;  // its services_checked filled as the services are called

    // Instructions per translated block, by the block's address: the
    // library translates a block once and runs it many times, and is asked
    // only when a block is new here.
    struct BlockCount {
        uint32_t address = UINT32_MAX;
        uint32_t size = 0;
        uint32_t instructions = 0;
    };
    static constexpr size_t BLOCK_COUNTS = 4096;  // a power of two
    std::vector<BlockCount> block_counts;
    uint32_t instructions_in(uint32_t address, uint32_t size);  // block_counts.cpp

    explicit Machine(HostServices& host);
    ~Machine();

    // ---- registers and memory (machine_memory.cpp, stack_window.cpp) ---------
    void map_memory();
    uint32_t reg(int id) const;
    void set(int id, uint32_t value) { uc_reg_write(uc, id, &value); }
    // N registers in one call of the library: `values` in the order of `ids`.
    template <size_t N>
    std::array<uint32_t, N> regs(std::array<int, N> ids) const
    {
        std::array<uint32_t, N> values{};
        std::array<void*, N> places;
        for (size_t i = 0; i < N; ++i)
            places[i] = &values[i];
        uc_reg_read_batch(uc, ids.data(), places.data(), (int)N);
        return values;
    }
    template <size_t N>
    void set(std::array<int, N> ids, std::array<uint32_t, N> values)
    {
        std::array<void*, N> places;
        for (size_t i = 0; i < N; ++i)
            places[i] = &values[i];
        uc_reg_write_batch(uc, ids.data(), places.data(), (int)N);
    }
    // False when some of the bytes lie outside the emulated memory.
    bool read_bytes(uint32_t address, void* bytes, size_t count) const;
    uint16_t read16(uint32_t address) const;
    void write16(uint32_t address, uint16_t value);
    void write_bytes(uint32_t address, const void* bytes, size_t count);
    void push(uint16_t value);
    // The far pointer stored at `address`: offset word, then segment word.
    FarPointer far_pointer_at_address(uint32_t address) const;
    // A zero-terminated text at `p`, within its segment.
    std::string text_at(FarPointer p) const;
    // `text` and its zero byte at `p`, within its segment.
    void store_text(FarPointer p, const std::string& text);
    uint32_t image_address(uint32_t offset) const { return emulation::linear(LOAD_SEGMENT, 0) + offset; }

    // ---- callbacks (no exceptions may leave them) ----------------------------
    void stop_with(std::string message);
    static uint64_t read_stack_window(uc_engine*, uint64_t offset, unsigned size, void* window);
    static void write_stack_window(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window);
    static void on_block(uc_engine*, uint64_t address, uint32_t size, void* data);
    static void on_dos_stub(uc_engine*, uint64_t address, uint32_t size, void* data);
    static void on_kit_exit(uc_engine*, uint64_t address, uint32_t size, void* data);
    static void on_interrupt(uc_engine*, uint32_t number, void* data);

    // ---- running (far_calls.cpp, register_checks.cpp) --------------------------
    std::string where() const;
    uc_err start_contained(uint32_t begin, uint32_t stop);
    void execute_until(uint32_t stop);

    // The host's registers before a call into the image, as an unfriendly host sets them.
    struct HostRegisters {
        uint32_t esp, ebp, ebx, esi, edi;
        uint16_t ss, ds, es, fs, gs;
    };
    HostRegisters unfriendly_registers(uint16_t ds);
    void check_preserved(const HostRegisters& before, const std::string& routine);
    void check_service_return();
    uint16_t call_far(FarPointer routine, const std::vector<uint16_t>& words, const std::string& name);
    int16_t call_handler(const InstalledHook& hook, int16_t key);

    // ---- the service calls (service_calls.cpp) -------------------------------
    void serve(uint8_t slot);
    void serve_within_run(uint8_t slot);
};

}  // namespace lightbar
