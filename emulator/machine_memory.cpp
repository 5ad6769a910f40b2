// The emulated PC's registers and conventional memory as the host reads
// and writes them.
#include <algorithm>
#include <cstring>

#include "emulator/machine.h"

namespace lightbar {

using namespace emulation;

uint32_t EmulatedMachine::Machine::reg(int id) const
{
    // Starts at zero because the library writes only the register's own width: AH fills one byte
    // and leaves the others as they were.
    uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
}

bool EmulatedMachine::Machine::read_bytes(uint32_t address, void* bytes, size_t count) const
{
    // Compares count with the room left instead of adding it to address, so no sum can wrap: at
    // 0x3FFFF one byte is left, and a count of 2 goes to the library. This path needs no engine
    // and still works once start_contained has set uc to null.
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

// Goes through the library even for conventional memory, so unlike read_bytes it needs a live
// engine.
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
    // Wraps within the stack segment, SP 0 giving FFFEh. Writing SP alone keeps the garbage that
    // unfriendly_registers puts in the high half of ESP.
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
        // Ends at the nearer of segment end and memory end: 3800:7000 starts at 3F000h, so the
        // span is 1000h. If it holds no zero byte, the loop below starts over from the offset.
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
    // The zero byte counts too: at offset FFFCh three characters just fit, and four are refused
    // before anything is written.
    if (p.offset + text.size() + 1 > 0x10000)
        throw Fault{"buffer at " + hex(p.segment) + ":" + hex(p.offset) + " runs past the end of its segment"};
    write_bytes(linear(p), text.c_str(), text.size() + 1);
}

}  // namespace lightbar
