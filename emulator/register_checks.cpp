// The registers an unfriendly host sets before it calls the image, and what
// the host checks when the image returns to it or to the plug-in.
#include "emulator/machine.h"

namespace lightbar {

using namespace emulation;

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
            (uint16_t)reg(UC_X86_REG_SS), ds, HOST_ES, HOST_FS, HOST_GS};
}

// The plug-in's return from a service: its own data segment in DS and ES
// again, and the service's result in AX as the service left it.
void EmulatedMachine::Machine::check_service_return()
{
    const auto [ds32, es32, ax32] = regs<3>({UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_AX});
    const uint16_t ds = (uint16_t)ds32, es = (uint16_t)es32;
    const bool ok = ds == plugin_ds && es == plugin_ds;
    checks.services_checked.back().back = ok ? ServiceReturn::plugin_segments : ServiceReturn::other_segments;
    if (!ok)
        stop_with("after service " + std::to_string(return_slot) + " the plug-in runs with DS=" + hex(ds) +
                  " ES=" + hex(es) + ", not its data segment " + hex(plugin_ds));
    else if ((uint16_t)ax32 != return_ax)
        stop_with("the result of service " + std::to_string(return_slot) + " reached the plug-in changed");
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
    expect("ES", reg(UC_X86_REG_ES) & 0xFFFF, before.es);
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

}  // namespace lightbar
