// DOS and BIOS services as the DOS host uses them: every interrupt goes
// through one register block and intcall_21 / intcall_16 (start.asm).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace doshost {

struct Regs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds, es;
    uint16_t flags;
};

constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;

// The segment of this program: CS = DS = ES = SS.
inline uint16_t own_segment()
{
    uint16_t segment;
    __asm__ volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// A register block with DS and ES set to this program's segment.
Regs regs(uint16_t ax);

// --- DOS (interrupt 21h) ---------------------------------------------------

// A file handle, or a negative DOS error code.
int16_t dos_open(const char* path);     // read only
int16_t dos_create(const char* path);   // created or truncated
// Bytes read or written, or a negative DOS error code.
int32_t dos_read(int16_t handle, void* buffer, uint16_t count);
int32_t dos_write(int16_t handle, const void* buffer, uint16_t count);
bool dos_seek(int16_t handle, uint32_t position);
// The file's size (the position is left at its end), or -1.
int32_t dos_file_size(int16_t handle);
void dos_close(int16_t handle);

// Device information word of a handle (function 4400h), or -1.
int32_t dos_device_info(int16_t handle);
// True when the handle is a character device (NUL, CON, ...), not a file.
bool dos_is_device(int16_t handle);
// DOS's own fully qualified name of `path` (function 60h: drive, the
// directories, each name as DOS stores it, 8.3), into `name` of
// TRUE_NAME_BYTES; false when DOS cannot name it.
constexpr uint16_t TRUE_NAME_BYTES = 128;
bool dos_true_name(const char* path, char* name);
void dos_set_device_info(int16_t handle, uint16_t info);

// Memory in paragraphs: resize this program's block, allocate a block
// (segment, or 0 with `largest` set to what is free).
bool dos_resize_own(uint16_t paragraphs);
uint16_t dos_allocate(uint16_t paragraphs, uint16_t* largest);

// Loads the program file `path` as an overlay at `segment` with the
// relocation factor `segment` (function 4B03h); 0 or a DOS error code.
uint16_t dos_load_overlay(const char* path, uint16_t segment);

// Points interrupt 23h (Ctrl+C) at an IRET, so that Ctrl+C reaches the
// plug-in as a key instead of ending the program; DOS restores the vector
// when the program ends.
void dos_ignore_ctrl_c();

[[noreturn]] void dos_exit(uint8_t errorlevel);

// The command tail of this program (PSP offset 80h), zero-terminated;
// `whole` false when it fills all COMMAND_TAIL_MOST characters of the PSP,
// so that DOS may have cut a longer line.
constexpr uint8_t COMMAND_TAIL_MOST = 126;
const char* command_tail(bool* whole);

// --- BIOS keyboard (interrupt 16h) ------------------------------------------

// The next keystroke waiting (scan code << 8 | character) without taking
// it, or -1 when none waits.
int32_t bios_peek_key();
// Takes the next keystroke; waits for one when none waits.
uint16_t bios_take_key();

}  // namespace doshost
