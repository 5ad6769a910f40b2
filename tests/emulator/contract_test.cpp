// The entry contract under an unfriendly host: the emulated host calls the
// image with SS, DS and ES all different, garbage in the high halves of ESP
// and EBP, and checks on every return what the host relies on.  These tests
// show that the checks are made, and that each of them catches an image
// that breaks the contract.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <algorithm>

#include "driver/driver.h"
#include "tests/support/scratch_dir.h"
#include "image/image_layout.h"
#include "image_runner.h"

using namespace lightbar;
using namespace lightbar::testing;
namespace layout = lightbar::image_layout;

namespace {

class StringOutput : public Output {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

std::vector<uint8_t> image_file()
{
    std::ifstream in(image_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t header_bytes(const std::vector<uint8_t>& file) { return (size_t)(file[8] | file[9] << 8) * 16; }

// Replaces the first occurrence of `from` at or after code offset `start` with `to`.
void patch(std::vector<uint8_t>& file, uint32_t start, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to)
{
    auto begin = file.begin() + (long)(header_bytes(file) + start);
    auto at = std::search(begin, file.end(), from.begin(), from.end());
    ASSERT_NE(at, file.end());
    std::copy(to.begin(), to.end(), at);
}

const std::vector<uint8_t> mov_ds_from_signature = {0x2E, 0x8E, 0x1E, 0x08, 0x00};
const std::vector<uint8_t> five_nops(5, 0x90);

struct ImageOutcome {
    ImageRun run;
    ContractChecks checks;
    std::vector<std::string> calls;
    std::string screen;
};

// Runs `file` on a two-menu configuration with `steps`.
ImageOutcome run_file(const std::vector<uint8_t>& file, std::vector<ScriptStep> steps, uint64_t budget = 0,
                      int unfilled_slot = -1, uint64_t stall_limit = EmulatedMachine::DEFAULT_STALL_LIMIT)
{
    TempFile config(grid_config(2, 3));
    std::string path = config.path();
    StringOutput output;
    ScriptedKeys keys(std::move(steps), 50);
    HostServices host(output, keys);
    ImageOutcome result;
    host.record_calls(&result.calls);
    EmulatedMachine machine(host);
    std::string error;
    EXPECT_TRUE(machine.load(file, error)) << error;
    if (unfilled_slot >= 0)
        machine.leave_slot_unfilled((uint8_t)unfilled_slot);
    machine.set_instruction_budget(budget);
    machine.set_stall_limit(stall_limit);
    char program[] = "lightbar";
    char* argv[] = {program, path.data(), nullptr};
    result.run = machine.run(2, argv);
    result.checks = machine.checks();
    result.screen = output.text;
    return result;
}

TEST(Contract, EveryWayOutReturnsToAnIntactHost)
{
    struct Case {
        const char* name;
        std::vector<ScriptStep> steps;
        RunEnd end;
    } cases[] = {
        {"menu_main returns (hand-back)", typed("2\r"), RunEnd::returned},
        {"kit_exit from inside the key loop", typed("2\t\x13"), RunEnd::exited},
        {"kit_exit after a console key", std::vector<ScriptStep>{console(KEY_DOWN)} + typed("\x13"), RunEnd::exited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOutcome r = run_file(image_file(), c.steps);
        ASSERT_FALSE(r.run.fault) << r.run.message;
        EXPECT_EQ(r.run.end, c.end);
        // kit_startup, kit_entry, kit_cleanup: each returned with the
        // host's DS, FS, GS, SS:SP, SI, DI, BP and the high halves intact,
        // and kit_entry with 0 in AX.
        EXPECT_EQ(r.checks.host_calls, 3);
    }
}

TEST(Contract, EveryServiceRunsWithTheHostsDataSegment)
{
    ImageOutcome r = run_file(image_file(), std::vector<ScriptStep>{console(KEY_DOWN), console(0x1E00)} + typed("6\r"));
    ASSERT_FALSE(r.run.fault) << r.run.message;
    ASSERT_GT(r.checks.services, 50);
    ASSERT_EQ(r.checks.services_checked.size(), (size_t)r.checks.services);
    std::set<uint8_t> slots;
    for (const ServiceCheck& c : r.checks.services_checked) {
        EXPECT_EQ(c, (ServiceCheck{c.slot, true, ServiceReturn::plugin_segments})) << describe(c);
        slots.insert(c.slot);
    }
    // The slots of the six services all served, and no other.
    EXPECT_EQ(slots, (std::set<uint8_t>{27, 31, 73, 146, 179, 193}));
    // Both console keys reached the handler, which took the one and refused the other.
    EXPECT_EQ(r.checks.handler_calls, 2);
    EXPECT_EQ(calls_starting(r.calls, "console"),
              (std::vector<std::string>{"console 0x5000 -> 1", "console 0x1E00 -> 0"}));
}

TEST(Contract, TheCheckerCatchesABrokenImage)
{
    const uint8_t data_low = (uint8_t)layout::data_paragraph, data_high = (uint8_t)(layout::data_paragraph >> 8);
    struct Case {
        const char* name;
        uint32_t where;
        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> patches;
        const char* message;
    } cases[] = {
        {"exit without the host's DS", layout::kit_exit, {{mov_ds_from_signature, five_nops}}, "DS="},
        {"exit without the host's ESP high half", layout::kit_exit, {{{0x66, 0x89, 0xDC}, {0x90, 0x90, 0x90}}},
         "ESP="},
        {"exit without the host's EBP", layout::kit_exit, {{{0x66, 0x5D}, {0x66, 0x58}}}, "EBP="},
        // kit_finish pops the host's ES into DX (pop fs; pop es -> pop fs; pop dx).
        {"exit without the host's ES", layout::kit_exit, {{{0x0F, 0xA1, 0x07}, {0x0F, 0xA1, 0x5A}}},
         "returned to the host with ES="},
        // The handler thunk likewise (add sp, 4; pop es -> add sp, 4; pop dx).
        {"handler without the host's ES", layout::kit_hook_thunk, {{{0x83, 0xC4, 0x04, 0x07}, {0x83, 0xC4, 0x04, 0x5A}}},
         "the console key handler returned to the host with ES="},
        // kit_entry's frame keeps the host's DS in place of its FS or GS.
        {"entry without the host's FS", layout::kit_entry, {{{0x0F, 0xA0}, {0x1E, 0x90}}}, "kit_entry returned to the host with FS="},
        {"entry without the host's GS", layout::kit_entry, {{{0x0F, 0xA8}, {0x1E, 0x90}}}, "kit_entry returned to the host with GS="},
        {"service entered with the plug-in's DS", layout::kit_dispatch, {{mov_ds_from_signature, five_nops}},
         "entered with DS="},
        // kit_dispatch puts the plug-in's segments back through BX (mov bx,
        // imm16; mov ds, bx; mov es, bx): through AX they overwrite the result.
        {"service result lost on the way back", layout::kit_dispatch,
         {{{0xBB, data_low, data_high}, {0xB8, data_low, data_high}},
          {{0x8E, 0xDB, 0x8E, 0xC3}, {0x8E, 0xD8, 0x8E, 0xC0}}},
         "changed"},
        {"plug-in resumes with ES not its DS", layout::kit_dispatch, {{{0x8E, 0xC3, 0xFC}, {0x90, 0x90, 0xFC}}},
         "ES="},
        {"handler leaves ESP's high half cut", layout::kit_hook_thunk, {{{0x66, 0x89, 0xEC}, {0x90, 0x90, 0x90}}},
         "handler returned"},
        {"invalid instruction", layout::kit_entry, {{{0x66, 0x55}, {0x0F, 0x0B}}}, "nvalid instruction"},
        {"DOS stub entered", 0, {}, "DOS stub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = image_file();
        if (c.where == 0) {
            // The header's entry_routine offset, pointed at the DOS stub.
            file[header_bytes(file) + 0x0A] = 0x18;
            file[header_bytes(file) + 0x0B] = 0x00;
        }
        for (const auto& [from, to] : c.patches)
            patch(file, c.where, from, to);
        ImageOutcome r = run_file(file, std::vector<ScriptStep>{console(KEY_DOWN)} + typed("\x13"));
        EXPECT_TRUE(r.run.fault);
        EXPECT_NE(r.run.message.find(c.message), std::string::npos) << r.run.message;
    }
}

TEST(Contract, FaultsEndTheRunWithAMessage)
{
    ImageOutcome unfilled = run_file(image_file(), typed("\r"), 0, 179);
    EXPECT_TRUE(unfilled.run.fault);
    EXPECT_NE(unfilled.run.message.find("did not fill"), std::string::npos) << unfilled.run.message;

    ImageOutcome budget = run_file(image_file(), {}, 5000);
    EXPECT_TRUE(budget.run.fault);
    EXPECT_NE(budget.run.message.find("more than 5000"), std::string::npos) << budget.run.message;

    // An entry that loops for ever (jmp $) without calling the host.
    std::vector<uint8_t> looping = image_file();
    patch(looping, layout::kit_entry, {0x66, 0x55}, {0xEB, 0xFE});
    ImageOutcome stalled = run_file(looping, typed("\r"), 0, -1, 100000);
    EXPECT_TRUE(stalled.run.fault);
    EXPECT_NE(stalled.run.message.find("without calling the host"), std::string::npos) << stalled.run.message;

    std::vector<uint8_t> not_mz = image_file();
    not_mz[0] = 'X';
    StringOutput output;
    ScriptedKeys keys({});
    HostServices host(output, keys);
    EmulatedMachine machine(host);
    std::string error;
    EXPECT_FALSE(machine.load(not_mz, error));
    EXPECT_NE(error.find("MZ"), std::string::npos) << error;
    std::vector<uint8_t> wrong_signature = image_file();
    wrong_signature[header_bytes(wrong_signature) + 8] = 'X';
    EXPECT_FALSE(machine.load(wrong_signature, error));
    EXPECT_NE(error.find("signature"), std::string::npos) << error;
}

TEST(Contract, LoadingClearsTheMemoryBehindTheImage)
{
    StringOutput output;
    ScriptedKeys keys({});
    HostServices host(output, keys);
    EmulatedMachine machine(host);
    const uint16_t data = EmulatedMachine::LOAD_SEGMENT + layout::data_paragraph;
    machine.write(data, (uint16_t)layout::bss_start, std::vector<uint8_t>(layout::bss_end - layout::bss_start, 0xEE));
    std::string error;
    ASSERT_TRUE(machine.load(image_file(), error)) << error;
    std::vector<uint8_t> bss = machine.read(data, (uint16_t)layout::bss_start, layout::bss_end - layout::bss_start);
    EXPECT_EQ(bss, std::vector<uint8_t>(layout::bss_end - layout::bss_start, 0));
    // Prepared: the host's data segment in `signature`, the six services filled, the rest unfilled.
    std::vector<uint8_t> signature = machine.read(EmulatedMachine::LOAD_SEGMENT, 8, 2);
    EXPECT_EQ(signature[0] | signature[1] << 8, EmulatedMachine::HOST_DS);
    std::vector<uint8_t> table = machine.read(EmulatedMachine::LOAD_SEGMENT, (uint16_t)layout::service_table, 1024);
    for (int slot = 0; slot < 256; ++slot) {
        uint32_t entry = table[4 * slot] | table[4 * slot + 1] << 8 | table[4 * slot + 2] << 16 |
                         (uint32_t)table[4 * slot + 3] << 24;
        bool service = slot == 27 || slot == 31 || slot == 73 || slot == 146 || slot == 179 || slot == 193;
        if (service)
            EXPECT_EQ(entry >> 16, EmulatedMachine::HOST_CODE) << slot;
        else
            EXPECT_EQ(entry, 0x87654321u) << slot;
    }
    // The header's segment words relocated by the load segment.
    std::vector<uint8_t> header = machine.read(EmulatedMachine::LOAD_SEGMENT, 0, 0x18);
    for (size_t at : {0x02, 0x06, 0x0C, 0x10})
        EXPECT_EQ(header[at] | header[at + 1] << 8, EmulatedMachine::LOAD_SEGMENT) << at;
    EXPECT_EQ(header[0x14] | header[0x15] << 8, data);
}

}  // namespace
