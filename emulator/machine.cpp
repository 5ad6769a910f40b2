#include "emulator/machine.h"
#include "emulator/unicorn_loader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/contract_text.h"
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

EmulatedMachine::Machine::Machine(HostServices& host)
    : services(host), memory(new uint8_t[MEMORY_BYTES]()), filled(SERVICE_TABLE_SLOTS, 0), block_counts(BLOCK_COUNTS)
{
    for (uint8_t slot : HOST_SERVICES)
        filled[slot] = 1;
    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("cannot start the x86 emulator: ") + uc_strerror(err));
    // The conventional memory lies in a buffer of the host's, so that the
    // host reads texts and arguments in place.  The top page of the host's
    // stack is reached through callbacks onto the same buffer instead: the
    // library keeps no record of the RAM written since code was translated
    // from it, so every store to its RAM looks for translated code on the
    // page, allocating and freeing page bookkeeping each time (1,150 to
    // 1,330 host instructions); a callback costs less than half as much per
    // access, and the compiled 32-bit code stores most on the stack.  That page is
    // the lowest one mapped: the library looks up the region of every such
    // access starting with its lowest one, and finds it there at once.
    uc_mmio_map(uc, STACK_WINDOW_BEGIN, STACK_WINDOW_END - STACK_WINDOW_BEGIN, &read_stack_window,
                memory.get() + STACK_WINDOW_BEGIN, &write_stack_window, memory.get() + STACK_WINDOW_BEGIN);
    uc_mem_map_ptr(uc, STACK_WINDOW_END, MEMORY_BYTES - STACK_WINDOW_END, UC_PROT_ALL,
                   memory.get() + STACK_WINDOW_END);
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

// ---- registers and memory ------------------------------------------------

uint32_t EmulatedMachine::Machine::reg(int id) const
{
    uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
}

bool EmulatedMachine::Machine::read_bytes(uint32_t address, void* bytes, size_t count) const
{
    if (address <= MEMORY_BYTES && count <= MEMORY_BYTES - address) {
        std::memcpy(bytes, memory.get() + address, count);
        return true;
    }
    return uc && uc_mem_read(uc, address, bytes, count) == UC_ERR_OK;
}

uint16_t EmulatedMachine::Machine::read16(uint32_t address) const
{
    uint8_t bytes[2] = {0, 0};
    if (!read_bytes(address, bytes, 2))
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
    const uint32_t start = linear(p), segment_end = linear(segment, 0) + 0x10000;
    // Within the conventional memory the text is found in place.
    if (start < MEMORY_BYTES) {
        const uint8_t* begin = memory.get() + start;
        const size_t span = std::min(segment_end, MEMORY_BYTES) - start;
        if (const void* end = std::memchr(begin, 0, span))
            return std::string(reinterpret_cast<const char*>(begin), static_cast<const uint8_t*>(end) - begin);
    }
    std::string text;
    for (uint32_t i = offset; i < 0x10000; ++i) {
        uint8_t c = 0;
        if (!read_bytes(linear(segment, 0) + i, &c, 1))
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

const ContractChecks& EmulatedMachine::Machine::written_checks()
{
    checks.service_ds.clear();
    for (const ServiceCheck& c : service_checks)
        checks.service_ds.push_back("slot " + std::to_string(c.slot) + (c.ds_host ? " ds=host" : " ds=other") +
                                    (c.back < 0 ? "" : c.back ? " back=plugin" : " back=other"));
    return checks;
}

// ---- callbacks (no exceptions may leave them) ------------------------------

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
        const auto [ds32, es32, ax32] = m.regs<3>({UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_AX});
        const uint16_t ds = (uint16_t)ds32, es = (uint16_t)es32;
        bool ok = ds == m.plugin_ds && es == m.plugin_ds;
        m.service_checks.back().back = ok ? 1 : 0;
        if (!ok)
            m.stop_with("after service " + std::to_string(m.return_slot) + " the plug-in runs with DS=" + hex(ds) +
                        " ES=" + hex(es) + ", not its data segment " + hex(m.plugin_ds));
        else if ((uint16_t)ax32 != m.return_ax)
            m.stop_with("the result of service " + std::to_string(m.return_slot) + " reached the plug-in changed");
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
    if (!uc && library_abort)
        siglongjmp(*library_abort, 1);
    if (uc)
        uc_emu_stop(uc);
}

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
        // A nested stretch that the library gave up on: its fault, passed
        // out past the library's frames (see serve_within_run).
        if (pending_error)
            std::rethrow_exception(std::exchange(pending_error, nullptr));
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
        const uint64_t nested_before = nested_runs;
        uint32_t begin = linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP));
        uc_err err = start_contained(begin, stop);
        if (pending_error)
            std::rethrow_exception(std::exchange(pending_error, nullptr));
        if (!fault.empty())
            throw Fault{fault};
        if (err != UC_ERR_OK) {
            uint32_t at = linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP));
            if (at == linear(far_pointer(UNFILLED_SLOT)))
                throw Fault{std::string("a service slot the host did not fill (") + UNFILLED_SLOT_TEXT.text + ") was called"};
            throw Fault{std::string(uc_strerror(err)) + " at " + where()};
        }
        if (linear((uint16_t)reg(UC_X86_REG_CS), (uint16_t)reg(UC_X86_REG_IP)) == stop)
            return;
        // A run of the console key handler within a service ends the
        // library's run it was called from; that run goes on from here.
        if (nested_runs != nested_before)
            continue;
        throw Fault{"the emulation stopped at " + where() + " for no known reason"};
    }
}

EmulatedMachine::Machine::HostRegisters EmulatedMachine::Machine::unfriendly_registers(uint16_t ds)
{
    set(UC_X86_REG_DS, ds);
    set(UC_X86_REG_ES, HOST_ES);
    set(UC_X86_REG_FS, HOST_FS);
    set(UC_X86_REG_GS, HOST_GS);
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
            (uint16_t)reg(UC_X86_REG_SS), ds, HOST_FS, HOST_GS};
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
    expect("FS", reg(UC_X86_REG_FS) & 0xFFFF, before.fs);
    expect("GS", reg(UC_X86_REG_GS) & 0xFFFF, before.gs);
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
    ++nested_runs;
    uc_context_restore(uc, saved);
    uc_context_free(saved);
    return_due = was_due;
    return result;
}

}  // namespace lightbar
