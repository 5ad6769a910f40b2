// The emulated PC: the engine and its hooks, and what the hooks do as the
// image runs.
#include "emulator/machine.h"

#include <stdexcept>
#include <utility>

#include "emulator/abort_containment.h"
#include "host/image_contract.h"
#include "image/image_layout.h"

namespace lightbar {
namespace emulation {

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace emulation

std::string describe(const ServiceCheck& c)
{
    const char* back = c.back == ServiceReturn::plugin_segments  ? " back=plugin"
                       : c.back == ServiceReturn::other_segments ? " back=other"
                                                                 : "";
    return "slot " + std::to_string(c.slot) + (c.entered_with_host_ds ? " ds=host" : " ds=other") + back;
}

using namespace emulation;
using namespace image_contract;

EmulatedMachine::Machine::Machine(HostServices& host)
    : services(host), memory(new uint8_t[MEMORY_BYTES]()), filled(SERVICE_TABLE_SLOTS, 0), block_counts(BLOCK_COUNTS)
{
    for (uint8_t slot : HOST_SERVICES)
        filled[slot] = 1;
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("cannot start the x86 emulator: ") + uc_strerror(err));
    map_memory();  // stack_window.cpp
    uc_mem_map(uc, HOST_CODE_BASE, HOST_CODE_BYTES, UC_PROT_ALL);
    // Service entry points: INT E0h; RETF, four bytes apart.
    std::vector<uint8_t> code(HOST_CODE_BYTES, 0xF4);  // HLT elsewhere
    for (unsigned slot = 0; slot < SERVICE_TABLE_SLOTS; ++slot) {
        code[4 * slot] = 0xCD;
        code[4 * slot + 1] = SERVICE_INTERRUPT;
        code[4 * slot + 2] = 0xCB;
    }
    uc_mem_write(uc, HOST_CODE_BASE, code.data(), code.size());
    // Hooks on single instructions cost nothing elsewhere: the library
    // adds the call only where an instruction lies in a hook's range.
    uc_hook_add(uc, &block_hook, UC_HOOK_BLOCK, (void*)&on_block, this, 1, 0);
    const uint32_t stub = image_address(image_layout::kit_dos_stub), exit = image_address(image_layout::kit_exit);
    uc_hook_add(uc, &stub_hook, UC_HOOK_CODE, (void*)&on_dos_stub, this, stub, stub);
    uc_hook_add(uc, &exit_hook, UC_HOOK_CODE, (void*)&on_kit_exit, this, exit, exit);
    uc_hook_add(uc, &interrupt_hook, UC_HOOK_INTR, (void*)&on_interrupt, this, 1, 0);
}

EmulatedMachine::Machine::~Machine()
{
    if (uc) {
        uc_close(uc);
        return;
    }
    // An engine abandoned after an abort is never closed and may still name
    // the memory: it is kept for the life of the process.
    static std::vector<std::unique_ptr<uint8_t[]>> abandoned;
    abandoned.push_back(std::move(memory));
}

// ---- callbacks (no exceptions may leave them) ------------------------------

void EmulatedMachine::Machine::stop_with(std::string message)
{
    if (fault.empty())
        fault = std::move(message);
    uc_emu_stop(uc);
}

// Every translated block as it is about to run.  The instructions are
// counted a block at a time, and a block that would take the run past its
// budget or past the stall limit is not run: the run stops at its start.
// The plug-in's return from a service is the start of a block (the target
// of kit_dispatch's far return), where it is checked.
void EmulatedMachine::Machine::on_block(uc_engine*, uint64_t address, uint32_t size, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    const uint32_t count = m.instructions_in((uint32_t)address, size);
    if (m.budget && m.instructions + count > m.budget) {
        m.stop_with("the run took more than " + std::to_string(m.budget) + " emulated instructions");
        return;
    }
    if (m.stall_limit && m.since_service + count > m.stall_limit) {
        m.stop_with("the image ran " + std::to_string(m.stall_limit) +
                    " instructions without calling the host (a loop that never polls?)");
        return;
    }
    m.instructions += count;
    m.since_service += count;
    if (m.return_due && address == m.return_address) {
        m.return_due = false;
        m.check_service_return();  // register_checks.cpp
    }
}

// The first instruction of the DOS stub, however it is reached.
void EmulatedMachine::Machine::on_dos_stub(uc_engine*, uint64_t, uint32_t, void* data)
{
    static_cast<Machine*>(data)->stop_with("the DOS stub was entered by a call of the host");
}

// The first instruction of kit_exit.
void EmulatedMachine::Machine::on_kit_exit(uc_engine*, uint64_t, uint32_t, void* data)
{
    static_cast<Machine*>(data)->exited = true;
}

// A service call, served from within the library's run, which goes on
// behind the entry point's INT when the service is done.  Whatever the
// service throws is kept and the run stopped; after the library has given
// up on a nested run (the engine abandoned), nothing may return into the
// library's frames: the fault is carried to the outermost run by its jump.
void EmulatedMachine::Machine::serve_within_run(uint8_t slot)
{
    try {
        serve(slot);
        return;
    } catch (...) {
        pending_error = std::current_exception();
    }
    if (!uc && within_contained_stretch())
        leave_contained_stretch();
    if (uc)
        uc_emu_stop(uc);
}

void EmulatedMachine::Machine::on_interrupt(uc_engine*, uint32_t number, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    const auto [cs32, ip32] = m.regs<2>({UC_X86_REG_CS, UC_X86_REG_IP});
    const uint16_t cs = (uint16_t)cs32, ip = (uint16_t)ip32;
    if (number == SERVICE_INTERRUPT && cs == HOST_CODE && ip >= 2 && (ip - 2) % 4 == 0 && ip < 0x400) {
        m.serve_within_run((uint8_t)((ip - 2) / 4));
        return;
    }
    if (number == 0x16 && (m.reg(UC_X86_REG_AH) & 0xFF) == 0x05) {
        // Store keystroke: CH = scan code, CL = character; AL = 0 stored, 1 buffer full.
        uint32_t cx = m.reg(UC_X86_REG_CX);
        size_t before = m.services.keyboard().keys().size();
        m.services.store_keystroke((uint8_t)cx, (uint8_t)(cx >> 8));
        m.set(UC_X86_REG_AL, m.services.keyboard().keys().size() > before ? 0 : 1);
        return;
    }
    if (number == 0x21)
        m.stop_with("DOS was called (interrupt 21h, AH=" + hex(m.reg(UC_X86_REG_AH) & 0xFF, 2) +
                    "): the DOS stub was entered");
    else
        m.stop_with("interrupt " + hex(number, 2) + "h (AX=" + hex(m.reg(UC_X86_REG_AX) & 0xFFFF) +
                    ") at " + hex(cs) + ":" + hex((uint16_t)(ip - 2)) + " is no service of this host");
}

}  // namespace lightbar
