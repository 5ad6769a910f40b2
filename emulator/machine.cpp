#include "emulator/machine.h"

#include <stdexcept>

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

namespace {

// The emulator library gives up on a few instructions that it cannot
// translate (a far call or jump through a register, which a real 386
// refuses as an invalid opcode) by calling abort().  Each emulation is run
// with that abort caught: the run ends as a fault of the image instead of
// ending the host process.  Calls nest (a service may call the console
// handler, which runs the machine again), so each keeps its own jump buffer.
// The catcher is installed once per run, not per stretch, so that the
// polls of the key loop cost no signal calls.
sigjmp_buf* library_abort = nullptr;

void on_library_abort(int)
{
    if (library_abort)
        siglongjmp(*library_abort, 1);
}

}  // namespace

AbortCatcher::AbortCatcher()
{
    struct sigaction catcher {};
    catcher.sa_handler = on_library_abort;
    sigemptyset(&catcher.sa_mask);
    ::sigaction(SIGABRT, &catcher, &previous_);
}

AbortCatcher::~AbortCatcher() { ::sigaction(SIGABRT, &previous_, nullptr); }

}  // namespace emulation

using namespace emulation;
using namespace image_contract;

EmulatedMachine::Machine::Machine(HostServices& host) : services(host), filled(SERVICE_TABLE_SLOTS, 0)
{
    for (uint8_t slot : HOST_SERVICES)
        filled[slot] = 1;
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("cannot start the x86 emulator: ") + uc_strerror(err));
    uc_mem_map(uc, 0, MEMORY_BYTES, UC_PROT_ALL);
    uc_mem_map(uc, HOST_CODE_BASE, HOST_CODE_BYTES, UC_PROT_ALL);
    // Service entry points: INT E0h; RETF, four bytes apart.
    std::vector<uint8_t> code(HOST_CODE_BYTES, 0xF4);  // HLT elsewhere
    for (unsigned slot = 0; slot < SERVICE_TABLE_SLOTS; ++slot) {
        code[4 * slot] = 0xCD;
        code[4 * slot + 1] = SERVICE_INTERRUPT;
        code[4 * slot + 2] = 0xCB;
    }
    uc_mem_write(uc, HOST_CODE_BASE, code.data(), code.size());
    uc_hook_add(uc, &code_hook, UC_HOOK_CODE, (void*)&on_code, this, 1, 0);
    uc_hook_add(uc, &interrupt_hook, UC_HOOK_INTR, (void*)&on_interrupt, this, 1, 0);
}

EmulatedMachine::Machine::~Machine()
{
    if (uc)
        uc_close(uc);
}

// ---- registers and memory ------------------------------------------------

uint32_t EmulatedMachine::Machine::reg(int id) const
{
    uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
}

uint16_t EmulatedMachine::Machine::read16(uint32_t address) const
{
    uint8_t bytes[2] = {0, 0};
    if (uc_mem_read(uc, address, bytes, 2) != UC_ERR_OK)
        throw Fault{"read outside the emulated memory at " + hex(address, 5)};
    return (uint16_t)(bytes[0] | bytes[1] << 8);
}

void EmulatedMachine::Machine::write16(uint32_t address, uint16_t value)
{
    uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    if (uc_mem_write(uc, address, bytes, 2) != UC_ERR_OK)
        throw Fault{"write outside the emulated memory at " + hex(address, 5)};
}

void EmulatedMachine::Machine::write_bytes(uint32_t address, const void* bytes, size_t count)
{
    if (uc_mem_write(uc, address, bytes, count) != UC_ERR_OK)
        throw Fault{"write outside the emulated memory at " + hex(address, 5)};
}

void EmulatedMachine::Machine::push(uint16_t value)
{
    uint16_t sp = (uint16_t)(reg(UC_X86_REG_SP) - 2);
    set(UC_X86_REG_SP, sp);
    write16(linear((uint16_t)reg(UC_X86_REG_SS), sp), value);
}

FarPointer EmulatedMachine::Machine::far_pointer_at_address(uint32_t address) const
{
    return far_pointer_at(read16(address + 2), read16(address));
}

std::string EmulatedMachine::Machine::text_at(FarPointer p) const
{
    const uint16_t segment = p.segment, offset = p.offset;
    std::string text;
    for (uint32_t i = offset; i < 0x10000; ++i) {
        uint8_t c = 0;
        if (uc_mem_read(uc, linear(segment, 0) + i, &c, 1) != UC_ERR_OK)
            throw Fault{"text outside the emulated memory at " + hex(segment) + ":" + hex(i)};
        if (c == 0)
            return text;
        text += (char)c;
    }
    throw Fault{"text at " + hex(segment) + ":" + hex(offset) + " runs past the end of its segment"};
}

void EmulatedMachine::Machine::store_text(FarPointer p, const std::string& text)
{
    if (p.offset + text.size() + 1 > 0x10000)
        throw Fault{"buffer at " + hex(p.segment) + ":" + hex(p.offset) + " runs past the end of its segment"};
    write_bytes(linear(p), text.c_str(), text.size() + 1);
}

// ---- callbacks (no exceptions may leave them) ------------------------------

void EmulatedMachine::Machine::stop_with(std::string message)
{
    if (fault.empty())
        fault = std::move(message);
    uc_emu_stop(uc);
}

void EmulatedMachine::Machine::on_code(uc_engine*, uint64_t address, uint32_t, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    ++m.instructions;
    if (m.budget && m.instructions > m.budget) {
        m.stop_with("the run took more than " + std::to_string(m.budget) + " emulated instructions");
        return;
    }
    if (m.stall_limit && ++m.since_service > m.stall_limit) {
        m.stop_with("the image ran " + std::to_string(m.stall_limit) +
                    " instructions without calling the host (a loop that never polls?)");
        return;
    }
    if (m.return_due && address == m.return_address) {
        m.return_due = false;
        uint16_t ds = (uint16_t)m.reg(UC_X86_REG_DS), es = (uint16_t)m.reg(UC_X86_REG_ES);
        bool ok = ds == m.plugin_ds && es == m.plugin_ds;
        m.checks.service_ds.back() += ok ? " back=plugin" : " back=other";
        if (!ok)
            m.stop_with("after service " + std::to_string(m.return_slot) + " the plug-in runs with DS=" +
                        hex(ds) + " ES=" + hex(es) + ", not its data segment " + hex(m.plugin_ds));
        else if ((uint16_t)m.reg(UC_X86_REG_AX) != m.return_ax)
            m.stop_with("the result of service " + std::to_string(m.return_slot) + " reached the plug-in changed");
        return;
    }
    if (address == m.image_address(image_layout::kit_dos_stub)) {
        m.stop_with("the DOS stub was entered by a call of the host");
        return;
    }
    if (address == m.image_address(image_layout::kit_exit))
        m.exited = true;
}

void EmulatedMachine::Machine::on_interrupt(uc_engine*, uint32_t number, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    uint16_t cs = (uint16_t)m.reg(UC_X86_REG_CS), ip = (uint16_t)m.reg(UC_X86_REG_IP);
    if (number == SERVICE_INTERRUPT && cs == HOST_CODE && ip >= 2 && (ip - 2) % 4 == 0 && ip < 0x400) {
        m.pending_service = (ip - 2) / 4;
        uc_emu_stop(m.uc);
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

// ---- running ---------------------------------------------------------------

std::string EmulatedMachine::Machine::where() const
{
    return hex((uint16_t)reg(UC_X86_REG_CS)) + ":" + hex((uint16_t)reg(UC_X86_REG_IP));
}

// One stretch of emulation, with the library's abort turned into a fault.
// After such an abort the engine is in no state to be used or closed
// again: it is abandoned.
uc_err EmulatedMachine::Machine::start_contained(uint32_t begin, uint32_t stop)
{
    sigjmp_buf here;
    sigjmp_buf* outer = library_abort;
    // The signal mask is not saved (that would be a system call per
    // stretch); after a jump out of the handler SIGABRT is unblocked here.
    if (sigsetjmp(here, 0) != 0) {
        library_abort = outer;
        sigset_t abort_signal;
        sigemptyset(&abort_signal);
        sigaddset(&abort_signal, SIGABRT);
        ::sigprocmask(SIG_UNBLOCK, &abort_signal, nullptr);
        uc = nullptr;
        throw Fault{"the x86 emulator library cannot run the image's code after linear address " +
                    hex(begin, 5) + " (an instruction it cannot translate, such as a far call or jump "
                    "through a register)"};
    }
    library_abort = &here;
    uc_err err = uc_emu_start(uc, begin, stop, 0, 0);
    library_abort = outer;
    return err;
}

// Runs from CS:IP until the code at linear address `stop` is reached,
// serving every service call on the way.
void EmulatedMachine::Machine::execute_until(uint32_t stop)
{
    for (;;) {
        pending_service = -1;
        uint32_t begin = linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP));
        uc_err err = start_contained(begin, stop);
        if (!fault.empty())
            throw Fault{fault};
        if (err != UC_ERR_OK) {
            uint32_t at = linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP));
            if (at == linear(far_pointer(UNFILLED_SLOT)))
                throw Fault{"a service slot the host did not fill (0x87654321) was called"};
            throw Fault{std::string(uc_strerror(err)) + " at " + where()};
        }
        if (pending_service >= 0) {
            serve((uint8_t)pending_service);
            continue;
        }
        if (linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP)) == stop)
            return;
        throw Fault{"the emulation stopped at " + where() + " for no known reason"};
    }
}

EmulatedMachine::Machine::HostRegisters EmulatedMachine::Machine::unfriendly_registers(uint16_t ds)
{
    set(UC_X86_REG_DS, ds);
    set(UC_X86_REG_ES, HOST_ES);
    set(UC_X86_REG_ESP, GARBAGE_ESP_HIGH | (reg(UC_X86_REG_SP) & 0xFFFF));
    set(UC_X86_REG_EBP, GARBAGE_EBP);
    set(UC_X86_REG_EBX, GARBAGE_EBX);
    set(UC_X86_REG_ESI, GARBAGE_ESI);
    set(UC_X86_REG_EDI, GARBAGE_EDI);
    set(UC_X86_REG_EAX, 0x5555AAAA);
    set(UC_X86_REG_ECX, GARBAGE_ECX);
    set(UC_X86_REG_EDX, GARBAGE_EDX);
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    set(UC_X86_REG_EFLAGS, flags | 0x400);  // direction flag set: the image must clear it
    return {reg(UC_X86_REG_ESP), GARBAGE_EBP, GARBAGE_EBX, GARBAGE_ESI, GARBAGE_EDI,
            (uint16_t)reg(UC_X86_REG_SS), ds};
}

// What the host relies on after any routine of the image returns to it.
void EmulatedMachine::Machine::check_preserved(const HostRegisters& before, const std::string& routine)
{
    std::string broken;
    auto expect = [&](const char* name, uint32_t now, uint32_t then) {
        if (now != then)
            broken += std::string(" ") + name + "=" + hex(now, 8) + " (was " + hex(then, 8) + ")";
    };
    expect("DS", reg(UC_X86_REG_DS) & 0xFFFF, before.ds);
    expect("SS", reg(UC_X86_REG_SS) & 0xFFFF, before.ss);
    expect("ESP", reg(UC_X86_REG_ESP), before.esp);
    expect("EBP", reg(UC_X86_REG_EBP), before.ebp);
    expect("ESI", reg(UC_X86_REG_ESI), before.esi);
    expect("EDI", reg(UC_X86_REG_EDI), before.edi);
    expect("EBX high half", reg(UC_X86_REG_EBX) & 0xFFFF0000, before.ebx & 0xFFFF0000);
    if (!broken.empty())
        throw Fault{routine + " returned to the host with" + broken};
}

// A far call of the host into the image with word arguments, the first
// nearest the return address; the host removes them afterwards.
uint16_t EmulatedMachine::Machine::call_far(FarPointer routine, const std::vector<uint16_t>& words, const std::string& name)
{
    set(UC_X86_REG_SS, HOST_SS);
    set(UC_X86_REG_ESP, HOST_SP);
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        push(*it);
    HostRegisters before = unfriendly_registers(HOST_DS);
    push(HOST_CODE);
    push(RETURN_TRAP);
    set(UC_X86_REG_CS, routine.segment);
    set(UC_X86_REG_IP, routine.offset);
    execute_until(linear(HOST_CODE, RETURN_TRAP));
    check_preserved(before, name);
    ++checks.host_calls;
    return (uint16_t)reg(UC_X86_REG_AX);
}

// The installed handler, called from within a service: a nested far
// call with the handler's data segment loaded and the key as its word.
int16_t EmulatedMachine::Machine::call_handler(const InstalledHook& hook, int16_t key)
{
    if (handler_depth >= MAX_HANDLER_DEPTH)
        throw Fault{"the console key handler was entered " + std::to_string(MAX_HANDLER_DEPTH) +
                    " times within itself"};
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(handler_depth);
    uc_context* saved = nullptr;
    uc_context_alloc(uc, &saved);
    uc_context_save(uc, saved);
    bool was_due = return_due;
    return_due = false;
    push((uint16_t)key);
    HostRegisters before = unfriendly_registers(hook.data_segment);
    push(HOST_CODE);
    push(HANDLER_RETURN_TRAP);
    const FarPointer handler = far_pointer((uint32_t)hook.handler);
    set(UC_X86_REG_CS, handler.segment);
    set(UC_X86_REG_IP, handler.offset);
    try {
        execute_until(linear(HOST_CODE, HANDLER_RETURN_TRAP));
        check_preserved(before, "the console key handler");
    } catch (...) {
        uc_context_free(saved);
        throw;
    }
    int16_t result = (int16_t)reg(UC_X86_REG_AX);
    ++checks.handler_calls;
    uc_context_restore(uc, saved);
    uc_context_free(saved);
    return_due = was_due;
    return result;
}

}  // namespace lightbar
