// Everything the plug-in may ask of the world outside it.
//
// Each target links its own implementation of these functions: the native
// terminal host, the recording host of the tests, the DOS kit.  Integers are
// signed 16-bit, texts are zero-terminated 8-bit strings; a text handed to a
// service must live in static storage (in the DOS image the stack belongs to
// the host, so a pointer into it would name the wrong segment).
#pragma once

#include "host/build_target.h"
#include "host/image_contract.h"  // ServiceSlot: the services by slot number

// The hook kind whose handler receives keys struck on the host's console.
constexpr int16_t HOOK_CONSOLE_KEY = 6;

// Slot 27: formatted output to the user's terminal.  The plug-in sends
// either a format with no conversions or "%s" with one text.
int16_t host_print(const char* format);
int16_t host_print(const char* format, const char* text);

// Slot 31: formatted text into `buffer`, zero-terminated.  "%c" takes a
// character passed as a 16-bit value, "%d" a signed decimal number.
int16_t host_format(char* buffer, const char* format, int16_t value);
int16_t host_format(char* buffer, const char* format, int16_t first, int16_t second);

// Slot 73: the whole number that `text` spells.
int16_t host_parse_int(const char* text);

// Slot 146: install `handler` as a handler of `kind`; the host calls it with
// `data_segment` made active.
int16_t host_install_hook(int16_t kind, HookHandler handler, uint16_t data_segment);

// Slot 179: one character in the low 8 bits, 0 when none is waiting.  Never waits.
int16_t host_poll_key();

// Slot 193: the value of configuration key `key` of file `file` into
// `buffer`, at most `most` characters followed by a zero byte.
int16_t host_read_config(ConfigName file, const char* key, char* buffer, int16_t most);

// Ends the run at once, from any depth; the host's call of the entry returns 0.
[[noreturn]] void kit_exit();

// BIOS keyboard service, interrupt 16h function 05h: store one keystroke
// (character code, scan code) in the keyboard type-ahead buffer.  The
// service's report on whether it fitted is not returned.
void bios_store_keystroke(uint8_t character, uint8_t scan_code);
