// The binary contract between the plug-in image and its host, stated once.
//
// The kit (image/kit.asm and image/services16.asm, through the nasm
// equates that image/contract_equates writes from this header), the image
// writer, the emulated host and the DOS host all take the header's layout,
// the signature, the kit version, the unfilled-slot value and the service
// slot numbers from here.  Freestanding: usable from g++ -m16 code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/far_pointer.h"

// The host's plug-in services, by slot number in the service table.
enum ServiceSlot : uint8_t {
    SLOT_PRINT = 27,
    SLOT_FORMAT = 31,
    SLOT_PARSE_INT = 73,
    SLOT_INSTALL_HOOK = 146,
    SLOT_POLL_KEY = 179,
    SLOT_READ_CONFIG = 193,
};

namespace image_contract {

// The slots a host fills before it calls anything of the image.
constexpr ServiceSlot HOST_SERVICES[] = {SLOT_PRINT,        SLOT_FORMAT,   SLOT_PARSE_INT,
                                         SLOT_INSTALL_HOOK, SLOT_POLL_KEY, SLOT_READ_CONFIG};
constexpr unsigned HOST_SERVICE_COUNT = sizeof HOST_SERVICES / sizeof HOST_SERVICES[0];

// The header at load-image offset 0.  Words are little-endian; a far
// pointer is its offset word, then its segment word; every segment word is
// relocated.
struct PluginHeader {
    FarPointer cleanup_routine;  // kit_cleanup
    FarPointer startup_routine;  // kit_startup
    uint16_t signature;          // SIGNATURE in the file; the host writes its data segment here
    FarPointer entry_routine;    // kit_entry
    FarPointer services;         // the service table
    uint16_t reserved;           // 0
    uint16_t data_segment;       // the plug-in's data segment, read by no routine
    uint16_t kit_version;        // KIT_VERSION
};

constexpr uint16_t HEADER_CLEANUP_ROUTINE = offsetof(PluginHeader, cleanup_routine);
constexpr uint16_t HEADER_STARTUP_ROUTINE = offsetof(PluginHeader, startup_routine);
constexpr uint16_t HEADER_SIGNATURE = offsetof(PluginHeader, signature);
constexpr uint16_t HEADER_ENTRY_ROUTINE = offsetof(PluginHeader, entry_routine);
constexpr uint16_t HEADER_SERVICES = offsetof(PluginHeader, services);
constexpr uint16_t HEADER_RESERVED = offsetof(PluginHeader, reserved);
constexpr uint16_t HEADER_DATA_SEGMENT = offsetof(PluginHeader, data_segment);
constexpr uint16_t HEADER_KIT_VERSION = offsetof(PluginHeader, kit_version);
constexpr uint16_t HEADER_BYTES = sizeof(PluginHeader);

static_assert(HEADER_CLEANUP_ROUTINE == 0x00, "cleanup_routine at 0x00");
static_assert(HEADER_STARTUP_ROUTINE == 0x04, "startup_routine at 0x04");
static_assert(HEADER_SIGNATURE == 0x08, "signature at 0x08");
static_assert(HEADER_ENTRY_ROUTINE == 0x0A, "entry_routine at 0x0A");
static_assert(HEADER_SERVICES == 0x0E, "services at 0x0E");
static_assert(HEADER_RESERVED == 0x12, "reserved at 0x12");
static_assert(HEADER_DATA_SEGMENT == 0x14, "data_segment at 0x14");
static_assert(HEADER_KIT_VERSION == 0x16, "kit_version at 0x16");
static_assert(HEADER_BYTES == 24, "the header is 24 bytes");

// "QM" as the little-endian word at `signature`.
constexpr uint16_t SIGNATURE = 'Q' | 'M' << 8;
constexpr uint16_t KIT_VERSION = 201;
// What the DOS stub prints, "$"-terminated for the DOS print-string service.
constexpr char BANNER[] = "Quillmar SDK 2.01\r\n$";

// The service table: one far pointer per slot, each UNFILLED_SLOT in the file.
constexpr unsigned SERVICE_TABLE_SLOTS = 256;
constexpr uint32_t UNFILLED_SLOT = 0x87654321;

// The MZ entry point: the DOS stub, directly behind the header.
constexpr uint16_t DOS_STUB_OFFSET = HEADER_BYTES;
static_assert(DOS_STUB_OFFSET == 0x18, "the DOS stub at 0x18");

// The data segment starts with GUARD_WORDS words of GUARD_WORD.
constexpr uint16_t GUARD_WORD = 0xABCD;
constexpr unsigned GUARD_WORDS = 72;

}  // namespace image_contract
