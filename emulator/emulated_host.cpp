#include "emulator/emulated_host.h"

#include <unicorn/unicorn.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/image_contract.h"
#include "image/image_layout.h"

namespace lightbar {
namespace {

using namespace image_contract;

constexpr uint32_t MEMORY_BYTES = 0x40000;        // conventional memory the host uses
constexpr uint32_t HOST_CODE_BASE = 0xF0000;      // EmulatedMachine::HOST_CODE * 16
constexpr uint32_t HOST_CODE_BYTES = 0x1000;
constexpr uint16_t RETURN_TRAP = 0x0800;          // where the image returns to the host
constexpr uint16_t HANDLER_RETURN_TRAP = 0x0810;  // where an installed handler returns
constexpr uint8_t SERVICE_INTERRUPT = 0xE0;       // service entry points: INT E0h; RETF
constexpr int MAX_HANDLER_DEPTH = 8;              // a handler that calls services that call it


// Garbage for the high halves of 32-bit registers and for registers the
// image must keep.
constexpr uint32_t GARBAGE_ESP_HIGH = 0xDEAD0000;
constexpr uint32_t GARBAGE_EBP = 0xBEEF5A5A;
constexpr uint32_t GARBAGE_EBX = 0xC0DE1111;
constexpr uint32_t GARBAGE_ESI = 0xFACE2222;
constexpr uint32_t GARBAGE_EDI = 0xF00D3333;

constexpr uint32_t linear(uint16_t segment, uint16_t offset) { return linear(far_pointer_at(segment, offset)); }

// How a run ends early: thrown only outside Unicorn's callbacks.
struct Fault {
    std::string message;
};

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

// The catcher for the life of one run, and the previous action put back.
class AbortCatcher {
public:
    AbortCatcher()
    {
        struct sigaction catcher {};
        catcher.sa_handler = on_library_abort;
        sigemptyset(&catcher.sa_mask);
        ::sigaction(SIGABRT, &catcher, &previous_);
    }
    ~AbortCatcher() { ::sigaction(SIGABRT, &previous_, nullptr); }
    AbortCatcher(const AbortCatcher&) = delete;
    AbortCatcher& operator=(const AbortCatcher&) = delete;

private:
    struct sigaction previous_ {};
};
struct HungUp {};

std::string hex(uint32_t value, int digits = 4)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

bool parse_mz(const std::vector<uint8_t>& file, MzImage& image, std::string& error)
{
    auto word = [&](size_t offset) { return (uint16_t)(file[offset] | file[offset + 1] << 8); };
    if (file.size() < 0x1C || file[0] != 'M' || file[1] != 'Z') {
        error = "not an MZ executable";
        return false;
    }
    const uint16_t last_page = word(0x02), pages = word(0x04), relocations = word(0x06);
    image.header_paragraphs = word(0x08);
    image.min_extra_paragraphs = word(0x0A);
    image.max_extra_paragraphs = word(0x0C);
    image.initial_ss = word(0x0E);
    image.initial_sp = word(0x10);
    image.initial_ip = word(0x14);
    image.initial_cs = word(0x16);
    const uint16_t table = word(0x18);
    const size_t size = pages == 0 ? 0 : (size_t)(pages - 1) * 512 + (last_page ? last_page : 512);
    const size_t header_bytes = (size_t)image.header_paragraphs * 16;
    if (size > file.size() || header_bytes < 0x1C || header_bytes > size) {
        error = "MZ header does not match the file's size";
        return false;
    }
    if ((size_t)table + 4u * relocations > header_bytes) {
        error = "MZ relocation table lies outside the header";
        return false;
    }
    image.load.assign(file.begin() + (long)header_bytes, file.begin() + (long)size);
    image.relocations.clear();
    for (size_t i = 0; i < relocations; ++i) {
        uint16_t offset = word(table + 4 * i), segment = word(table + 4 * i + 2);
        if ((size_t)segment * 16 + offset + 2 > image.load.size()) {
            error = "MZ relocation entry " + std::to_string(i) + " lies outside the load image";
            return false;
        }
        image.relocations.push_back((uint32_t)segment << 16 | offset);
    }
    return true;
}

// The machine and everything its callbacks touch.
struct EmulatedMachine::Machine {
    HostServices& services;
    uc_engine* uc = nullptr;
    uc_hook code_hook = 0, interrupt_hook = 0;
    std::vector<uint8_t> filled;    // per slot: 1 when the host fills it
    bool loaded = false;
    uint16_t plugin_ds = 0;         // from the header's data_segment word
    uint32_t load_end = 0;          // linear end of the load image and its extra memory

    // Set by the callbacks, acted on after uc_emu_start returns.
    int pending_service = -1;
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

    ContractChecks checks;

    explicit Machine(HostServices& host) : services(host), filled(256, 0)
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

    ~Machine()
    {
        if (uc)
            uc_close(uc);
    }

    // ---- registers and memory ----------------------------------------------

    uint32_t reg(int id) const
    {
        uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }
    void set(int id, uint32_t value) { uc_reg_write(uc, id, &value); }

    uint16_t read16(uint32_t address) const
    {
        uint8_t bytes[2] = {0, 0};
        if (uc_mem_read(uc, address, bytes, 2) != UC_ERR_OK)
            throw Fault{"read outside the emulated memory at " + hex(address, 5)};
        return (uint16_t)(bytes[0] | bytes[1] << 8);
    }
    void write16(uint32_t address, uint16_t value)
    {
        uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
        if (uc_mem_write(uc, address, bytes, 2) != UC_ERR_OK)
            throw Fault{"write outside the emulated memory at " + hex(address, 5)};
    }
    void write_bytes(uint32_t address, const void* bytes, size_t count)
    {
        if (uc_mem_write(uc, address, bytes, count) != UC_ERR_OK)
            throw Fault{"write outside the emulated memory at " + hex(address, 5)};
    }

    void push(uint16_t value)
    {
        uint16_t sp = (uint16_t)(reg(UC_X86_REG_SP) - 2);
        set(UC_X86_REG_SP, sp);
        write16(linear((uint16_t)reg(UC_X86_REG_SS), sp), value);
    }

    FarPointer far_pointer_at_address(uint32_t address) const
    {
        return far_pointer_at(read16(address + 2), read16(address));
    }

    // A zero-terminated text at `p`, within its segment.
    std::string text_at(FarPointer p) const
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

    void store_text(FarPointer p, const std::string& text)
    {
        if (p.offset + text.size() + 1 > 0x10000)
            throw Fault{"buffer at " + hex(p.segment) + ":" + hex(p.offset) + " runs past the end of its segment"};
        write_bytes(linear(p), text.c_str(), text.size() + 1);
    }

    // ---- callbacks (no exceptions may leave them) ----------------------------

    void stop_with(std::string message)
    {
        if (fault.empty())
            fault = std::move(message);
        uc_emu_stop(uc);
    }

    uint32_t image_address(uint32_t offset) const { return linear(LOAD_SEGMENT, 0) + offset; }

    static void on_code(uc_engine*, uint64_t address, uint32_t, void* data)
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

    static void on_interrupt(uc_engine*, uint32_t number, void* data)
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

    // ---- running -------------------------------------------------------------

    std::string where() const
    {
        return hex((uint16_t)reg(UC_X86_REG_CS)) + ":" + hex((uint16_t)reg(UC_X86_REG_IP));
    }

    // One stretch of emulation, with the library's abort turned into a fault.
    // After such an abort the engine is in no state to be used or closed
    // again: it is abandoned.
    uc_err start_contained(uint32_t begin, uint32_t stop)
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
    void execute_until(uint32_t stop)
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

    // The host's registers before a call into the image, as an unfriendly host sets them.
    struct HostRegisters {
        uint32_t esp, ebp, ebx, esi, edi;
        uint16_t ss, ds;
    };

    HostRegisters unfriendly_registers(uint16_t ds)
    {
        set(UC_X86_REG_DS, ds);
        set(UC_X86_REG_ES, HOST_ES);
        set(UC_X86_REG_ESP, GARBAGE_ESP_HIGH | (reg(UC_X86_REG_SP) & 0xFFFF));
        set(UC_X86_REG_EBP, GARBAGE_EBP);
        set(UC_X86_REG_EBX, GARBAGE_EBX);
        set(UC_X86_REG_ESI, GARBAGE_ESI);
        set(UC_X86_REG_EDI, GARBAGE_EDI);
        set(UC_X86_REG_EAX, 0x5555AAAA);
        set(UC_X86_REG_ECX, 0x6666CCCC);
        set(UC_X86_REG_EDX, 0x7777DDDD);
        uint32_t flags = reg(UC_X86_REG_EFLAGS);
        set(UC_X86_REG_EFLAGS, flags | 0x400);  // direction flag set: the image must clear it
        return {reg(UC_X86_REG_ESP), GARBAGE_EBP, GARBAGE_EBX, GARBAGE_ESI, GARBAGE_EDI,
                (uint16_t)reg(UC_X86_REG_SS), ds};
    }

    // What the host relies on after any routine of the image returns to it.
    void check_preserved(const HostRegisters& before, const std::string& routine)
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
    uint16_t call_far(FarPointer routine, const std::vector<uint16_t>& words, const std::string& name)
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

    // A far pointer argument of a service: offset word, then segment word.
    struct ServiceArguments : FormatArguments {
        Machine& m;
        uint32_t address;  // linear address of the next word
        ServiceArguments(Machine& machine, uint32_t at) : m(machine), address(at) {}
        uint16_t word()
        {
            uint16_t value = m.read16(address);
            address += 2;
            return value;
        }
        FarPointer pointer()
        {
            FarPointer p = m.far_pointer_at_address(address);
            address += 4;
            return p;
        }
        std::string text() { return m.text_at(pointer()); }
        int16_t next_int() override { return (int16_t)word(); }
        std::string next_text() override { return text(); }
    };

    // Serves service `slot`; the stack holds kit_dispatch's far return
    // address, the plug-in's, then the arguments.  Leaves CS:IP at the RETF
    // behind the entry point's INT.
    void serve(uint8_t slot)
    {
        since_service = 0;
        const uint16_t ss = (uint16_t)reg(UC_X86_REG_SS), sp = (uint16_t)reg(UC_X86_REG_SP);
        const uint16_t ds = (uint16_t)reg(UC_X86_REG_DS);
        const uint16_t signature = read16(image_address(HEADER_SIGNATURE));
        checks.service_ds.push_back("slot " + std::to_string(slot) + (ds == signature ? " ds=host" : " ds=other"));
        if (ds != signature)
            throw Fault{"service " + std::to_string(slot) + " entered with DS=" + hex(ds) +
                        ", not the host's data segment " + hex(signature)};
        const uint16_t back_ip = read16(linear(ss, (uint16_t)(sp + 4)));
        const uint16_t back_cs = read16(linear(ss, (uint16_t)(sp + 6)));
        ServiceArguments args(*this, linear(ss, (uint16_t)(sp + 8)));
        int16_t result = 0;
        switch (slot) {
        case SLOT_PRINT: {
            std::string format = args.text();
            result = services.print(format, args);
            break;
        }
        case SLOT_FORMAT: {
            FarPointer buffer = args.pointer();
            std::string format = args.text();
            store_text(buffer, services.format(format, args));
            break;
        }
        case SLOT_PARSE_INT:
            result = services.parse_int(args.text());
            break;
        case SLOT_INSTALL_HOOK: {
            int16_t kind = (int16_t)args.word();
            FarPointer handler = args.pointer();
            uint16_t data_segment = args.word();
            result = services.install_hook(kind, packed(handler), data_segment);
            break;
        }
        case SLOT_POLL_KEY:
            result = services.poll_key();
            break;
        case SLOT_READ_CONFIG: {
            // A null far pointer (element 1 of a vector with one element)
            // names no file, as the native host takes a null name.
            FarPointer name = args.pointer();
            std::string file = name != far_pointer_at(0, 0) ? text_at(name) : "";
            std::string key = args.text();
            FarPointer buffer = args.pointer();
            int16_t most = (int16_t)args.word();
            store_text(buffer, services.read_config(file, key, most));
            break;
        }
        default:
            throw Fault{"service " + std::to_string(slot) + " is no service of this host"};
        }
        set(UC_X86_REG_EAX, (reg(UC_X86_REG_EAX) & 0xFFFF0000) | (uint16_t)result);
        // A 16-bit host may change BX, CX, DX and ES in a service; this one does.
        set(UC_X86_REG_EBX, GARBAGE_EBX);
        set(UC_X86_REG_ECX, 0x6666CCCC);
        set(UC_X86_REG_EDX, 0x7777DDDD);
        set(UC_X86_REG_ES, HOST_ES);
        // The return into the plug-in is checked when execution gets there.
        return_due = true;
        return_address = linear(back_cs, back_ip);
        return_ax = (uint16_t)result;
        return_slot = slot;
        ++checks.services;
    }

    // The installed handler, called from within a service: a nested far
    // call with the handler's data segment loaded and the key as its word.
    int16_t call_handler(const InstalledHook& hook, int16_t key)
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
};

EmulatedMachine::EmulatedMachine(HostServices& services) : machine_(std::make_unique<Machine>(services)) {}
EmulatedMachine::~EmulatedMachine() = default;

const ContractChecks& EmulatedMachine::checks() const { return machine_->checks; }
uint64_t EmulatedMachine::instructions() const { return machine_->instructions; }

void EmulatedMachine::leave_slot_unfilled(uint8_t slot)
{
    machine_->filled[slot] = 0;
    if (machine_->loaded) {
        FarPointer table = machine_->far_pointer_at_address(linear(LOAD_SEGMENT, HEADER_SERVICES));
        uint32_t entry = linear(far_add(table, (uint16_t)(4 * slot)));
        machine_->write16(entry, (uint16_t)UNFILLED_SLOT);
        machine_->write16(entry + 2, (uint16_t)(UNFILLED_SLOT >> 16));
    }
}

std::vector<uint8_t> EmulatedMachine::read(uint16_t segment, uint16_t offset, size_t count) const
{
    std::vector<uint8_t> bytes(count);
    if (uc_mem_read(machine_->uc, linear(segment, offset), bytes.data(), count) != UC_ERR_OK)
        bytes.clear();
    return bytes;
}

void EmulatedMachine::write(uint16_t segment, uint16_t offset, const std::vector<uint8_t>& bytes)
{
    machine_->write_bytes(linear(segment, offset), bytes.data(), bytes.size());
}

bool EmulatedMachine::load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    if (!load(file, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool EmulatedMachine::load(const std::vector<uint8_t>& file, std::string& error)
{
    Machine& m = *machine_;
    MzImage image;
    if (!parse_mz(file, image, error))
        return false;
    const uint32_t base = linear(LOAD_SEGMENT, 0);
    const uint32_t extra = (uint32_t)image.min_extra_paragraphs * 16;
    if (image.load.size() < HEADER_BYTES || base + image.load.size() + extra > MEMORY_BYTES) {
        error = "the image does not fit the host's memory";
        return false;
    }
    auto header_word = [&](uint16_t field) { return (uint16_t)(image.load[field] | image.load[field + 1] << 8); };
    if (header_word(HEADER_SIGNATURE) != SIGNATURE || header_word(HEADER_KIT_VERSION) != KIT_VERSION) {
        error = "no plug-in image of kit version 2.01 (signature \"QM\", version 201)";
        return false;
    }
    try {
        // The image, its relocated segment words, and cleared memory behind it.
        std::vector<uint8_t> cleared(extra, 0);
        m.write_bytes(base, image.load.data(), image.load.size());
        if (extra)
            m.write_bytes(base + (uint32_t)image.load.size(), cleared.data(), cleared.size());
        for (uint32_t entry : image.relocations) {
            uint32_t at = base + (entry >> 16) * 16 + (entry & 0xFFFF);
            m.write16(at, (uint16_t)(m.read16(at) + LOAD_SEGMENT));
        }
        m.load_end = base + (uint32_t)image.load.size() + extra;
        m.plugin_ds = m.read16(base + HEADER_DATA_SEGMENT);
        // Prepared: the host's data segment over the signature, the services in their slots.
        m.write16(base + HEADER_SIGNATURE, HOST_DS);
        uint32_t table = linear(m.far_pointer_at_address(base + HEADER_SERVICES));
        if (table < base || table + 4 * SERVICE_TABLE_SLOTS > m.load_end) {
            error = "the service table lies outside the image";
            return false;
        }
        for (unsigned slot = 0; slot < SERVICE_TABLE_SLOTS; ++slot) {
            if (!m.filled[slot])
                continue;
            m.write16(table + 4 * slot, (uint16_t)(4 * slot));
            m.write16(table + 4 * slot + 2, HOST_CODE);
        }
    } catch (const Fault& fault) {
        error = fault.message;
        return false;
    }
    m.loaded = true;
    return true;
}

ImageRun EmulatedMachine::run(int argc, char** argv)
{
    Machine& m = *machine_;
    ImageRun result;
    m.budget = budget_;
    m.stall_limit = stall_limit_;
    m.since_service = 0;
    m.exited = false;
    m.fault.clear();
    m.return_due = false;
    m.pending_service = -1;
    HostServices& services = m.services;
    services.call_hook = [&m](const InstalledHook& hook, int16_t key) { return m.call_handler(hook, key); };
    services.hang_up = [] { throw HungUp{}; };
    AbortCatcher catcher;
    try {
        if (!m.loaded)
            throw Fault{"no image loaded"};
        if (!m.uc)
            throw Fault{"the machine was abandoned after an earlier fault of the emulator library"};
        // The argument vector in the host's data segment: far pointers, then the texts.
        // Every element up to the null pointer that ends the vector, also
        // beyond `argc` (as a C host's vector holds them).
        int entries = 0;
        while (argv && entries < 64 && argv[entries])
            ++entries;
        if (argc > entries)
            throw Fault{"the argument count is larger than the argument vector"};
        uint16_t vector = 0x0010;
        uint32_t text = (uint32_t)vector + 4u * (uint32_t)(entries + 1);
        for (int i = 0; i < entries; ++i) {
            std::string arg = argv[i];
            if (text + arg.size() + 1 > 0x8000)
                throw Fault{"the argument vector is too long for the host's data segment"};
            m.write16(linear(HOST_DS, (uint16_t)(vector + 4 * i)), (uint16_t)text);
            m.write16(linear(HOST_DS, (uint16_t)(vector + 4 * i + 2)), HOST_DS);
            m.write_bytes(linear(HOST_DS, (uint16_t)text), arg.c_str(), arg.size() + 1);
            text += (uint32_t)arg.size() + 1;
        }
        m.write16(linear(HOST_DS, (uint16_t)(vector + 4 * entries)), 0);
        m.write16(linear(HOST_DS, (uint16_t)(vector + 4 * entries + 2)), 0);

        const uint32_t base = linear(LOAD_SEGMENT, 0);
        auto routine = [&](uint16_t field) { return m.far_pointer_at_address(base + field); };
        m.call_far(routine(HEADER_STARTUP_ROUTINE), {}, "kit_startup");
        uint16_t ax = m.call_far(routine(HEADER_ENTRY_ROUTINE), {(uint16_t)argc, vector, HOST_DS}, "kit_entry");
        if (ax != 0)
            throw Fault{"kit_entry returned " + std::to_string((int16_t)ax) + ", not 0"};
        result.end = m.exited ? RunEnd::exited : RunEnd::returned;
        m.call_far(routine(HEADER_CLEANUP_ROUTINE), {}, "kit_cleanup");
    } catch (const HungUp&) {
        result.end = RunEnd::hung_up;
    } catch (const Fault& fault) {
        result.fault = true;
        result.message = fault.message;
    }
    services.call_hook = nullptr;
    services.hang_up = nullptr;
    result.instructions = m.instructions;
    return result;
}

ImageRun run_image(HostServices& services, const std::string& image_path, int argc, char** argv,
                   uint64_t instruction_budget)
{
    EmulatedMachine machine(services);
    std::string error;
    if (!machine.load(image_path, error)) {
        ImageRun result;
        result.fault = true;
        result.message = error;
        return result;
    }
    machine.set_instruction_budget(instruction_budget);
    ImageRun result = machine.run(argc, argv);
    if (result.fault)
        result.message = image_path + ": " + result.message;
    return result;
}

}  // namespace lightbar
