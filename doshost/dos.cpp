#include "doshost/dos.h"

extern "C" void intcall_21(doshost::Regs* regs);
extern "C" void intcall_16(doshost::Regs* regs);

namespace doshost {
namespace {

uint16_t near_address(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

bool failed(const Regs& r) { return (r.flags & FLAG_CARRY) != 0; }

int16_t error_code(const Regs& r) { return static_cast<int16_t>(-static_cast<int16_t>(r.eax & 0xFFFF)); }

// An IRET instruction for interrupt 23h to point at.
const uint8_t iret_instruction[1] = {0xCF};

}  // namespace

Regs regs(uint16_t ax)
{
    Regs r = {};
    r.eax = ax;
    r.ds = own_segment();
    r.es = own_segment();
    return r;
}

int16_t dos_open(const char* path)
{
    Regs r = regs(0x3D00);
    r.edx = near_address(path);
    intcall_21(&r);
    return failed(r) ? error_code(r) : static_cast<int16_t>(r.eax);
}

int16_t dos_create(const char* path)
{
    Regs r = regs(0x3C00);
    r.ecx = 0;
    r.edx = near_address(path);
    intcall_21(&r);
    return failed(r) ? error_code(r) : static_cast<int16_t>(r.eax);
}

namespace {

// Functions 3Fh (read) and 40h (write): bytes moved, or the negated DOS error.
int32_t transfer(uint16_t function, int16_t handle, const void* buffer, uint16_t count)
{
    Regs r = regs(function);
    r.ebx = static_cast<uint16_t>(handle);
    r.ecx = count;
    r.edx = near_address(buffer);
    intcall_21(&r);
    return failed(r) ? error_code(r) : static_cast<int32_t>(r.eax & 0xFFFF);
}

}  // namespace

int32_t dos_read(int16_t handle, void* buffer, uint16_t count) { return transfer(0x3F00, handle, buffer, count); }

int32_t dos_write(int16_t handle, const void* buffer, uint16_t count) { return transfer(0x4000, handle, buffer, count); }

bool dos_seek(int16_t handle, uint32_t position)
{
    Regs r = regs(0x4200);
    r.ebx = static_cast<uint16_t>(handle);
    r.ecx = position >> 16;
    r.edx = position & 0xFFFF;
    intcall_21(&r);
    return !failed(r);
}

int32_t dos_file_size(int16_t handle)
{
    Regs r = regs(0x4202);
    r.ebx = static_cast<uint16_t>(handle);
    intcall_21(&r);
    return failed(r) ? -1 : static_cast<int32_t>((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

void dos_close(int16_t handle)
{
    Regs r = regs(0x3E00);
    r.ebx = static_cast<uint16_t>(handle);
    intcall_21(&r);
}

int32_t dos_device_info(int16_t handle)
{
    Regs r = regs(0x4400);
    r.ebx = static_cast<uint16_t>(handle);
    intcall_21(&r);
    return failed(r) ? -1 : static_cast<int32_t>(r.edx & 0xFFFF);
}

bool dos_is_device(int16_t handle)
{
    int32_t info = dos_device_info(handle);
    return info >= 0 && (info & 0x80);
}

bool dos_true_name(const char* path, char* name)
{
    Regs r = regs(0x6000);
    r.esi = near_address(path);
    r.edi = near_address(name);
    intcall_21(&r);
    return !failed(r);
}

void dos_set_device_info(int16_t handle, uint16_t info)
{
    Regs r = regs(0x4401);
    r.ebx = static_cast<uint16_t>(handle);
    r.edx = info & 0x00FF;  // DH must be zero
    intcall_21(&r);
}

bool dos_resize_own(uint16_t paragraphs)
{
    Regs r = regs(0x4A00);
    r.ebx = paragraphs;  // ES: this program's block (a .COM's segment is its PSP)
    intcall_21(&r);
    return !failed(r);
}

uint16_t dos_allocate(uint16_t paragraphs, uint16_t* largest)
{
    Regs r = regs(0x4800);
    r.ebx = paragraphs;
    intcall_21(&r);
    if (failed(r)) {
        if (largest)
            *largest = static_cast<uint16_t>(r.ebx);
        return 0;
    }
    return static_cast<uint16_t>(r.eax);
}

uint16_t dos_load_overlay(const char* path, uint16_t segment)
{
    // Parameter block of function 4B03h: load segment, relocation factor.
    static uint16_t block[2];
    block[0] = segment;
    block[1] = segment;
    Regs r = regs(0x4B03);
    r.edx = near_address(path);
    r.ebx = near_address(block);
    intcall_21(&r);
    return failed(r) ? static_cast<uint16_t>(r.eax & 0xFFFF) : 0;
}

void dos_ignore_ctrl_c()
{
    Regs r = regs(0x2523);
    r.edx = near_address(iret_instruction);
    intcall_21(&r);
}

void dos_exit(uint8_t errorlevel)
{
    Regs r = regs(static_cast<uint16_t>(0x4C00 | errorlevel));
    intcall_21(&r);
    __builtin_unreachable();
}

const char* command_tail(bool* whole)
{
    // The PSP holds the tail as a length byte at 80h and the text from 81h,
    // ended by a carriage return; it is cut at the CR here.  A longer line
    // is cut by DOS to what fits: a tail that fills the space may have been.
    char* tail = reinterpret_cast<char*>(static_cast<uintptr_t>(0x81));
    uint8_t length = *reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(0x80));
    *whole = length < COMMAND_TAIL_MOST;
    if (length > COMMAND_TAIL_MOST)
        length = COMMAND_TAIL_MOST;
    tail[length] = '\0';
    return tail;
}

int32_t bios_peek_key()
{
    Regs r = regs(0x0100);
    intcall_16(&r);
    return (r.flags & FLAG_ZERO) ? -1 : static_cast<int32_t>(r.eax & 0xFFFF);
}

uint16_t bios_take_key()
{
    Regs r = regs(0x0000);
    intcall_16(&r);
    return static_cast<uint16_t>(r.eax);
}

}  // namespace doshost
