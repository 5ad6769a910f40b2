// An emulated x86 host for the plug-in image: a real-mode PC (Unicorn) with
// an MZ loader, the host's side of the kit's contract, and the six services
// served by the shared HostServices, as the native host serves them.
//
// Every call into the image is made by an unfriendly host: SS, DS and ES
// all differ, the high halves of ESP and EBP hold garbage, and the host's
// registers are checked when the image returns.  A broken contract, like
// any fault inside the machine, ends the run with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/mz_file.h"
#include "platform/host_services.h"
#include "platform/run_end.h"

namespace lightbar {

struct ImageRun {
    RunEnd end = RunEnd::returned;
    bool fault = false;       // the machine faulted or the image broke the contract
    std::string message;      // what went wrong, when `fault`
    uint64_t instructions = 0;  // emulated instructions of the whole run
};

// How the plug-in resumed after a service.
enum class ServiceReturn : uint8_t {
    not_reached,     // the run ended within the service
    plugin_segments, // DS and ES were the plug-in's data segment again
    other_segments,
};

// One service call as it was checked on entry and on the return into the
// plug-in.
struct ServiceCheck {
    uint8_t slot = 0;
    bool entered_with_host_ds = false;
    ServiceReturn back = ServiceReturn::not_reached;

    bool operator==(const ServiceCheck& o) const
    {
        return slot == o.slot && entered_with_host_ds == o.entered_with_host_ds && back == o.back;
    }
};

// "slot 27 ds=host back=plugin", for a person to read.
std::string describe(const ServiceCheck& check);

// Figures of the contract checks made during a run, so that tests can see
// that the checks happened.
struct ContractChecks {
    int host_calls = 0;          // far calls of the host into the image, checked on return
    int services = 0;            // service calls, checked on entry and on the return to the plug-in
    int handler_calls = 0;       // calls of an installed handler, checked on return
    std::vector<ServiceCheck> services_checked;  // every service call, in order
};

class EmulatedMachine {
public:
    // Fixed places in the emulated PC's memory.
    static constexpr uint16_t HOST_DS = 0x0100;   // argument vector and texts
    static constexpr uint16_t HOST_ES = 0x0177;   // never the image's or the host's data
    static constexpr uint16_t HOST_SS = 0x0000;   // the lowest page (see machine.cpp)
    static constexpr uint16_t HOST_SP = 0x0FF0;
    static constexpr uint16_t LOAD_SEGMENT = 0x1400;
    static constexpr uint16_t HOST_CODE = 0xF000;  // service entry points and return traps

    explicit EmulatedMachine(HostServices& services);
    ~EmulatedMachine();
    EmulatedMachine(const EmulatedMachine&) = delete;
    EmulatedMachine& operator=(const EmulatedMachine&) = delete;

    // Loads the image, applies its relocations, clears the memory behind it,
    // writes the host's data segment into `signature` and fills the service
    // slots.  False with `error` set when the file is no plug-in image.
    bool load(const std::string& path, std::string& error);
    bool load(const std::vector<uint8_t>& file, std::string& error);

    // kit_startup, kit_entry with the argument vector, kit_cleanup.
    ImageRun run(int argc, char** argv);

    // At most this many emulated instructions per run; 0: no limit.
    void set_instruction_budget(uint64_t budget) { budget_ = budget; }
    // At most this many instructions between two calls of the host (a run
    // that never polls again is a fault, not a hang); 0: no limit.
    static constexpr uint64_t DEFAULT_STALL_LIMIT = 50'000'000;
    void set_stall_limit(uint64_t limit) { stall_limit_ = limit; }

    // Unfilled service slots stay 0x87654321 (to test that such a call faults).
    void leave_slot_unfilled(uint8_t slot);

    const ContractChecks& checks() const;
    // The emulated memory, for tests: `count` bytes from segment:offset.
    std::vector<uint8_t> read(uint16_t segment, uint16_t offset, size_t count) const;
    void write(uint16_t segment, uint16_t offset, const std::vector<uint8_t>& bytes);
    uint64_t instructions() const;

    struct Machine;

private:
    std::unique_ptr<Machine> machine_;
    uint64_t budget_ = 0;
    uint64_t stall_limit_ = DEFAULT_STALL_LIMIT;
};

// Loads the image at `image_path` and runs it once on `services`: the same
// services, configuration reader, keyboard buffer and terminal writer as the
// native host.  A file that cannot be loaded is a fault.
ImageRun run_image(HostServices& services, const std::string& image_path, int argc, char** argv,
                   uint64_t instruction_budget = 0);

}  // namespace lightbar
