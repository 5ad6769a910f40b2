// The host's side of the six service calls, as the emulated host serves
// them: each reads the plug-in's words and far pointers from the emulated
// stack in the order the kit's marshalling (image/services16.asm) pushes
// them, and hands them to the shared HostServices.
#include "emulator/machine.h"

#include "host/image_contract.h"

namespace lightbar {

using namespace emulation;
using namespace image_contract;

namespace {

// The arguments of a service in the order they were pushed, the first
// nearest the return addresses: words, and far pointers as their offset
// word, then their segment word.
struct ServiceArguments : FormatArguments {
    EmulatedMachine::Machine& m;
    uint32_t address;  // linear address of the next word
    ServiceArguments(EmulatedMachine::Machine& machine, uint32_t at) : m(machine), address(at) {}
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

}  // namespace

// Serves service `slot`; the stack holds kit_dispatch's far return
// address, the plug-in's, then the arguments.  Leaves CS:IP at the RETF
// behind the entry point's INT.
void EmulatedMachine::Machine::serve(uint8_t slot)
{
    since_service = 0;
    const auto [ss32, sp32, ds32, eax] = regs<4>({UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_DS, UC_X86_REG_EAX});
    const uint16_t ss = (uint16_t)ss32, sp = (uint16_t)sp32, ds = (uint16_t)ds32;
    const uint16_t signature = read16(image_address(HEADER_SIGNATURE));
    checks.services_checked.push_back({slot, ds == signature, ServiceReturn::not_reached});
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
    // The result in AX; a 16-bit host may change BX, CX, DX and ES in a
    // service, and this one does.
    set<5>({UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ES},
           {(eax & 0xFFFF0000) | (uint16_t)result, GARBAGE_EBX, GARBAGE_ECX, GARBAGE_EDX, HOST_ES});
    // The return into the plug-in is checked when execution gets there.
    return_due = true;
    return_address = linear(back_cs, back_ip);
    return_ax = (uint16_t)result;
    return_slot = slot;
    ++checks.services;
}

}  // namespace lightbar
