// The emulated host on arbitrary plug-in images: damaged MZ headers,
// relocations that point outside the image, a wrong signature or kit
// version, service tables and entry points anywhere.  A file that is no
// plug-in image must be refused with a message; one that loads must run to
// a way out, a hang-up or a fault with a message, within an instruction
// budget, and never bring the host process down.
//
// The x86 emulator library calls abort() on a few instructions it cannot
// translate (a far call or jump through a register); the emulated host turns
// that into a fault of the run, so an abort that reaches this target is a
// crash like any other.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "fuzz/fuzz_support.h"
#include "platform/scripted_keys.h"

namespace {

const char* const config_text =
    "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=1\nmenuy1=1\n"
    "menu1items=2\nmenu1_A=Alpha\nkey1_A=A\nmenu1_B=Beta\nkey1_B=B\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool written = false;
    if (!written) {
        lightbar::fuzz::write_scratch(config_text);
        written = true;
    }
    std::vector<uint8_t> file(data, data + size);
    lightbar::fuzz::TailOutput output;
    lightbar::ScriptedKeys keys(lightbar::typed("\x1b[B\r"), 50);
    lightbar::HostServices host(output, keys);
    lightbar::EmulatedMachine machine(host);
    std::string error;
    if (!machine.load(file, error)) {
        FUZZ_EXPECT(!error.empty());
        return 0;
    }
    machine.set_instruction_budget(20000);  // well above a sound run of this script, so a runaway ends soon
    std::string name = lightbar::fuzz::scratch_path();
    char program[] = "lightbar";
    char* argv[] = {program, name.data(), nullptr};
    lightbar::ImageRun run = machine.run(2, argv);
    if (run.fault)
        FUZZ_EXPECT(!run.message.empty());
    FUZZ_EXPECT(host.keyboard().keys().size() <= lightbar::KeyboardBuffer::CAPACITY);
    return 0;
}
