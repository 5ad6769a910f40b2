// Running the image: the host's far calls into it and the stretches of
// emulation between two calls of the host.
#include <utility>

#include "emulator/abort_containment.h"
#include "emulator/machine.h"
#include "host/contract_text.h"

namespace lightbar {

using namespace emulation;
using namespace image_contract;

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
    struct Stretch {
        uc_engine* uc;
        uint32_t begin, stop;
    } stretch{uc, begin, stop};
    uc_err err = UC_ERR_OK;
    const bool ran = run_contained(
        [](void* data) {
            const Stretch& s = *static_cast<Stretch*>(data);
            return uc_emu_start(s.uc, s.begin, s.stop, 0, 0);
        },
        &stretch, err);
    if (ran)
        return err;
    uc = nullptr;
    // A nested stretch that the library gave up on: its fault, passed out
    // past the library's frames (see serve_within_run).
    if (pending_error)
        std::rethrow_exception(std::exchange(pending_error, nullptr));
    throw Fault{"the x86 emulator library cannot run the image's code after linear address " + hex(begin, 5) +
                " (an instruction it cannot translate, such as a far call or jump through a register)"};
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
