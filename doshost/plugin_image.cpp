#include "doshost/plugin_image.h"

#include "doshost/dos.h"
#include "doshost/host.h"
#include "host/contract_text.h"
#include "host/mz_header.h"

namespace doshost {
namespace {

using namespace image_contract;

[[noreturn]] void not_a_plugin(const char* image, const char* why)
{
    // "not a plug-in image of kit 2.01:", from the kit's version.
    constexpr ContractText what = ContractText{}.add("not a plug-in image of kit ").add(KIT_RELEASE_TEXT.text).add(':');
    fail(EXIT_NOT_PLUGIN, what.text, image, why);
}

// Why a file whose MZ header check found `fault` is refused.
const char* mz_refusal(mz::Fault fault)
{
    switch (fault) {
    case mz::Fault::NOT_MZ:
        return "no MZ header";
    case mz::Fault::SIZE_MISMATCH:
        return "its MZ header does not match the file's size";
    case mz::Fault::SHORT_FILE:
        return "the file is shorter than its MZ header says";
    case mz::Fault::RELOCATION_TABLE:
        return "its MZ relocation table lies outside the header";
    case mz::Fault::STACK:
        return "its MZ stack lies outside the load image and its minimum extra memory";
    case mz::Fault::STACK_IN_IMAGE:
        return "its MZ stack lies inside the load image";
    case mz::Fault::NONE:
        break;
    }
    return nullptr;
}

// Every relocation entry, read from the file in blocks, must name a word
// inside the load image: DOS's loader would patch whatever they name.
bool relocations_inside(int16_t handle, const mz::MzHeader& mz)
{
    if (!dos_seek(handle, mz.relocation_table))
        return false;
    mz::MzRelocation block[32];
    for (uint16_t left = mz.relocation_count; left != 0;) {
        uint16_t count = left < 32 ? left : 32;
        uint16_t bytes = static_cast<uint16_t>(count * mz::RELOCATION_BYTES);
        if (dos_read(handle, block, bytes) != bytes)
            return false;
        for (uint16_t i = 0; i < count; ++i)
            if (!mz::relocation_inside(mz, block[i]))
                return false;
        left = static_cast<uint16_t>(left - count);
    }
    return true;
}

FarPointer header_pointer(const Image& image, uint16_t offset)
{
    return far_pointer_at(image.segment, offset);
}

// The kit puts its routines and the service table into its code segment,
// which begins the load image and ends where the plug-in's data segment
// begins.  Every far pointer of the header must therefore name the load
// segment itself (no other segment:offset spelling of an address) with an
// offset past the header, and what it points at must end before the data.
void check_layout(const char* path, const Image& image)
{
    uint16_t data = far_read16(header_pointer(image, HEADER_DATA_SEGMENT));
    uint32_t code_end = static_cast<uint32_t>(static_cast<uint16_t>(data - image.segment)) * 16;
    if (data < image.segment || code_end < HEADER_BYTES || code_end > image.load_size)
        not_a_plugin(path, "its data segment lies outside the load image");
    struct Pointer {
        uint16_t field;
        uint16_t bytes;  // what must lie in the code from the pointer on
        const char* why;
    };
    const Pointer pointers[] = {
        {HEADER_SERVICES, 4 * SERVICE_TABLE_SLOTS, "its service table lies outside the kit's code"},
        {HEADER_ENTRY_ROUTINE, 1, "its entry routine lies outside the kit's code"},
        {HEADER_STARTUP_ROUTINE, 1, "its startup routine lies outside the kit's code"},
        {HEADER_CLEANUP_ROUTINE, 1, "its cleanup routine lies outside the kit's code"},
    };
    for (const Pointer& p : pointers) {
        FarPointer at = far_pointer(far_read32(header_pointer(image, p.field)));
        if (at.segment != image.segment || at.offset < HEADER_BYTES ||
            static_cast<uint32_t>(at.offset) + p.bytes > code_end)
            not_a_plugin(path, p.why);
    }
}

uint16_t near_offset(void (*entry)()) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)); }

}  // namespace

Image check_image_file(const char* path)
{
    int16_t handle = dos_open(path);
    if (handle < 0)
        fail(EXIT_FILE, "cannot open plug-in image", path, dos_error_text(handle));
    if (dos_is_device(handle)) {
        dos_close(handle);
        fail(EXIT_FILE, "cannot open plug-in image", path, "it is a device, not a file");
    }
    uint8_t fixed[mz::HEADER_BYTES] = {};
    uint8_t header[HEADER_BYTES] = {};
    int32_t got = dos_read(handle, fixed, sizeof fixed);
    mz::MzHeader mz = mz::read_header(fixed);
    if (got != sizeof fixed || mz.magic != mz::MAGIC) {
        dos_close(handle);
        not_a_plugin(path, "no MZ header");
    }
    int32_t actual_size = dos_file_size(handle);
    mz::Fault fault = actual_size < 0 ? mz::Fault::SHORT_FILE : mz::check(mz, static_cast<uint32_t>(actual_size));
    if (fault == mz::Fault::SIZE_MISMATCH ||
        (fault == mz::Fault::NONE && mz::load_bytes(mz) < HEADER_BYTES)) {
        dos_close(handle);
        not_a_plugin(path, "too small to hold a plug-in header");
    }
    if (fault != mz::Fault::NONE) {
        dos_close(handle);
        not_a_plugin(path, mz_refusal(fault));
    }
    bool inside = relocations_inside(handle, mz);
    bool read = dos_seek(handle, mz::header_bytes(mz)) && dos_read(handle, header, sizeof header) == sizeof header;
    dos_close(handle);
    if (!inside)
        not_a_plugin(path, "an MZ relocation entry lies outside the load image");
    if (!read)
        not_a_plugin(path, "the file is shorter than its MZ header says");
    uint16_t signature = static_cast<uint16_t>(header[HEADER_SIGNATURE] | header[HEADER_SIGNATURE + 1] << 8);
    uint16_t version = static_cast<uint16_t>(header[HEADER_KIT_VERSION] | header[HEADER_KIT_VERSION + 1] << 8);
    constexpr ContractText bad_signature = ContractText{}.add("signature is not \"").add(SIGNATURE_TEXT.text).add('"');
    constexpr ContractText bad_version = ContractText{}.add("kit version is not ").add(KIT_VERSION_TEXT.text);
    if (signature != SIGNATURE)
        not_a_plugin(path, bad_signature.text);
    if (version != KIT_VERSION)
        not_a_plugin(path, bad_version.text);

    Image image = {};
    image.load_size = mz::load_bytes(mz);
    // The block holds what DOS's loader reads too, whole pages included.
    const uint32_t loader_reads = (mz::loader_read_bytes(mz, static_cast<uint32_t>(actual_size)) + 15) / 16 * 16;
    image.memory = mz::memory_bytes(mz) > loader_reads ? mz::memory_bytes(mz) : loader_reads;
    return image;
}

// DOS's loader as an overlay: DOS applies the relocations for the segment we
// give.  It leaves everything behind the load image up to the minimum extra
// memory as it was; the plug-in's uninitialised data lives there, so it is
// cleared here.
void load_image(const char* path, Image& image)
{
    uint32_t paragraphs = image.memory / 16;
    uint16_t largest = 0;
    if (paragraphs > 0xFFFF)
        fail(EXIT_LOAD, "not enough memory for", path, "it asks for more than a megabyte");
    image.segment = dos_allocate(static_cast<uint16_t>(paragraphs), &largest);
    if (image.segment == 0) {
        say("lbhost: not enough memory for ");
        say(path);
        say(": it needs ");
        say_decimal(static_cast<int32_t>(image.memory));
        say(" bytes, ");
        say_decimal(static_cast<int32_t>(largest) * 16);
        say(" are free\r\n");
        finish(EXIT_LOAD);
    }
    uint16_t error = dos_load_overlay(path, image.segment);
    if (error != 0)
        fail(EXIT_LOAD, "DOS could not load", path, dos_error_text(static_cast<int16_t>(error)));
    for (uint32_t at = image.load_size; at < image.memory; ++at)
        far_write8(far_pointer_at(static_cast<uint16_t>(image.segment + (at >> 4)), at & 15), 0);

    // What DOS loaded must be what was checked.
    if (far_read16(header_pointer(image, HEADER_SIGNATURE)) != SIGNATURE ||
        far_read16(header_pointer(image, HEADER_KIT_VERSION)) != KIT_VERSION)
        fail(EXIT_LOAD, "DOS loaded something else than the plug-in header of", path, nullptr);
    check_layout(path, image);
}

uint32_t header_routine(const Image& image, uint16_t offset)
{
    return far_read32(header_pointer(image, offset));
}

void prepare_image(const Image& image)
{
    far_write16(header_pointer(image, HEADER_SIGNATURE), own_segment());
    FarPointer services = far_pointer(header_routine(image, HEADER_SERVICES));
    struct Slot {
        ServiceSlot number;
        void (*entry)();
    };
    const Slot slots[] = {
        {SLOT_PRINT, service_print_entry},         {SLOT_FORMAT, service_format_entry},
        {SLOT_PARSE_INT, service_parse_int_entry}, {SLOT_INSTALL_HOOK, service_install_hook_entry},
        {SLOT_POLL_KEY, service_poll_key_entry},   {SLOT_READ_CONFIG, service_read_config_entry},
    };
    static_assert(sizeof slots / sizeof slots[0] == HOST_SERVICE_COUNT, "a service for every slot a host fills");
    for (const Slot& slot : slots) {
        FarPointer at = far_add(services, static_cast<uint16_t>(4 * slot.number));
        far_write16(at, near_offset(slot.entry));
        far_write16(far_add(at, 2), own_segment());
    }
}

}  // namespace doshost
