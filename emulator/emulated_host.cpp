// The emulated host as its users see it: an image loaded into the
// machine (machine.cpp) and prepared as a host prepares it, then run once.
#include "emulator/emulated_host.h"

#include "emulator/abort_containment.h"
#include "emulator/machine.h"
#include "host/contract_text.h"
#include "signals/signals.h"

namespace lightbar {

using namespace emulation;
using namespace image_contract;

EmulatedMachine::EmulatedMachine(HostServices& services) : machine_(std::make_unique<Machine>(services)) {}
// Defined here, where Machine is a complete type, as unique_ptr needs it to delete one.
EmulatedMachine::~EmulatedMachine() = default;

const ContractChecks& EmulatedMachine::checks() const { return machine_->checks; }
uint64_t EmulatedMachine::instructions() const { return machine_->instructions; }

// Works before and after load: before, the cleared flag makes load skip the slot; after, the entry
// already written in the image is overwritten, offset word first. Slot 27 lies 108 bytes into the
// table.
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
    // All or nothing: a failed read gives an empty vector, not a partial one.
    if (!machine_->read_bytes(linear(segment, offset), bytes.data(), count))
        bytes.clear();
    return bytes;
}

void EmulatedMachine::write(uint16_t segment, uint16_t offset, const std::vector<uint8_t>& bytes)
{
    machine_->write_bytes(linear(segment, offset), bytes.data(), bytes.size());
}

bool EmulatedMachine::load(const std::string& path, std::string& error)
{
    std::vector<uint8_t> file;
    if (!read_image_file(path, file, error))
        return false;
    // A file that was read but refused gets its path put before the message; an error from reading
    // the file is passed on as it is.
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
    const uint32_t extra = (uint32_t)image.header.min_extra_paragraphs * mz::PARAGRAPH_BYTES;
    // The first test also keeps the header fields read below inside the image; the second counts
    // the extra memory that the image asks for behind itself.
    if (image.load.size() < HEADER_BYTES || base + image.load.size() + extra > MEMORY_BYTES) {
        error = "the image does not fit the host's memory";
        return false;
    }
    auto header_word = [&](uint16_t field) { return (uint16_t)(image.load[field] | image.load[field + 1] << 8); };
    if (header_word(HEADER_SIGNATURE) != SIGNATURE || header_word(HEADER_KIT_VERSION) != KIT_VERSION) {
        error = std::string("no plug-in image of kit version ") + KIT_RELEASE_TEXT.text + " (signature \"" +
                SIGNATURE_TEXT.text + "\", version " + KIT_VERSION_TEXT.text + ")";
        return false;
    }
    try {
        // The image, its relocated segment words, and cleared memory behind it.
        std::vector<uint8_t> cleared(extra, 0);
        m.write_bytes(base, image.load.data(), image.load.size());
        if (extra)
            m.write_bytes(base + (uint32_t)image.load.size(), cleared.data(), cleared.size());
        for (uint32_t entry : image.relocations) {
            // An entry holds a segment in its high half and an offset in its low half, both
            // relative to the image: 0x00020005 means byte 0x25. A word 0x0010 found there becomes
            // 0x1410 with the load segment added.
            uint32_t at = base + (entry >> 16) * 16 + (entry & 0xFFFF);
            m.write16(at, (uint16_t)(m.read16(at) + LOAD_SEGMENT));
        }
        m.load_end = base + (uint32_t)image.load.size() + extra;
        // Read from memory after the relocations, so that a segment word they changed is seen in
        // its final form. The same holds for the service table's pointer below.
        m.plugin_ds = m.read16(base + HEADER_DATA_SEGMENT);
        // Prepared: the host's data segment over the signature, the services in their slots.
        m.write16(base + HEADER_SIGNATURE, HOST_DS);
        uint32_t table = linear(m.far_pointer_at_address(base + HEADER_SERVICES));
        // Checked before any slot is written, so that filling the table cannot change memory
        // outside the image.
        if (table < base || table + 4 * SERVICE_TABLE_SLOTS > m.load_end) {
            error = "the service table lies outside the image";
            return false;
        }
        for (unsigned slot = 0; slot < SERVICE_TABLE_SLOTS; ++slot) {
            if (!m.filled[slot])
                continue;
            // Each slot points to its own offset in the host's code segment, slot 27 to F000:006C,
            // so the address reached tells which service was called.
            m.write16(table + 4 * slot, (uint16_t)(4 * slot));
            m.write16(table + 4 * slot + 2, HOST_CODE);
        }
    } catch (const Fault& fault) {
        error = fault.message;
        return false;
    }
    // Set only after every step has succeeded; run refuses a machine without it.
    m.loaded = true;
    return true;
}

// Resets the per-run state, lays out the arguments in the host's data segment, then calls startup,
// entry and cleanup in that order. Hang-ups and faults arrive as exceptions and skip the calls
// that remain, so kit_cleanup does not run after them.
ImageRun EmulatedMachine::run(int argc, char** argv)
{
    Machine& m = *machine_;
    ImageRun result;
    m.budget = budget_;
    m.stall_limit = stall_limit_;
    m.since_service = 0;
    m.exited = false;
    // A fault or pending error left from an earlier run would otherwise be thrown by execute_until
    // after its first stretch.
    m.fault.clear();
    m.return_due = false;
    m.pending_error = nullptr;
    HostServices& services = m.services;
    // Both functions serve this run only and are taken out again at the end; the first refers to
    // this machine, which the services may outlive.
    services.call_hook = [&m](const InstalledHook& hook, int16_t key) { return m.call_handler(hook, key); };
    services.hang_up = [] { throw HungUp{}; };
    signals::AbortContainment aborts_contained;
    try {
        if (!m.loaded)
            throw Fault{"no image loaded"};
        // start_contained drops the engine when the library aborts, and a later run cannot bring
        // it back.
        if (!m.uc)
            throw Fault{"the machine was abandoned after an earlier fault of the emulator library"};
        // The argument vector in the host's data segment: far pointers, then the texts.
        // Every element up to the null pointer that ends the vector, also
        // beyond `argc` (as a C host's vector holds them).
        int entries = 0;
        // A null `argv` counts as no entries, and counting stops at 64 even when no null pointer
        // was found.
        while (argv && entries < 64 && argv[entries])
            ++entries;
        if (argc > entries)
            throw Fault{"the argument count is larger than the argument vector"};
        uint16_t vector = 0x0010;
        // The texts start behind the pointers and their closing null pointer, four bytes each:
        // with two arguments at 0x0010 + 12 = 0x001C.
        uint32_t text = (uint32_t)vector + 4u * (uint32_t)(entries + 1);
        for (int i = 0; i < entries; ++i) {
            std::string arg = argv[i];
            // Keeps every text, its null included, below 0x8000, so the casts of `text` to 16 bits
            // lose nothing.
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
        // call_far pushes the words from last to first, so `argc` lies nearest the return address,
        // and the vector's offset lies below its segment, as a far pointer is stored.
        uint16_t ax = m.call_far(routine(HEADER_ENTRY_ROUTINE), {(uint16_t)argc, vector, HOST_DS}, "kit_entry");
        if (ax != 0)
            throw Fault{"kit_entry returned " + std::to_string((int16_t)ax) + ", not 0"};
        // Recorded before kit_cleanup, so an exit flag set during the cleanup does not alter it; a
        // hang-up there still does.
        result.end = m.exited ? RunEnd::exited : RunEnd::returned;
        m.call_far(routine(HEADER_CLEANUP_ROUTINE), {}, "kit_cleanup");
    } catch (const HungUp&) {
        result.end = RunEnd::hung_up;
    } catch (const Fault& fault) {
        // `end` keeps the value it had, by default `returned`, so a caller has to look at `fault`
        // first.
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
        // The end and the instruction count keep their defaults, as nothing was run.
        result.message = error;
        return result;
    }
    machine.set_instruction_budget(instruction_budget);
    ImageRun result = machine.run(argc, argv);
    // Faults of a run do not name the image, so the path is added here.
    if (result.fault)
        result.message = image_path + ": " + result.message;
    return result;
}

}  // namespace lightbar
