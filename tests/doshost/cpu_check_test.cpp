// LBHOST's start on processors older than a 386, which DOSBox cannot be
// made to be: LBHOST.COM and the image's DOS stub run in Unicorn's 16-bit
// mode with FLAGS as an 8086 or 186 pushes it (bits 12-15 always set) or
// as a 286 in real mode does (always clear); a 386 keeps what is written.
// Every instruction is watched: on the older processors none may carry an
// operand- or address-size prefix (66h, 67h), which an 8086 does not know
// and a 286 faults on, before the program ends.

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum class Chip { i8086, i286, i386 };

struct StartRun {
    std::string printed;      // INT 21h AH=09h strings
    int exit_code = -1;       // INT 21h AH=4Ch, or -1
    bool wide = false;        // a 66h or 67h instruction was about to run
    uint32_t wide_at = 0;     // its linear address
    std::string stopped_by;   // anything else that ended the run
};

struct Machine {
    uc_engine* uc = nullptr;
    Chip chip = Chip::i8086;
    bool after_pushf = false;
    StartRun run;
};

uint16_t reg16(uc_engine* uc, int reg)
{
    uint16_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

void on_code(uc_engine* uc, uint64_t address, uint32_t, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    if (m.after_pushf && m.chip != Chip::i386) {
        // The word PUSHF just stored, as the older processor stores it.
        const uint32_t top = reg16(uc, UC_X86_REG_SS) * 16u + reg16(uc, UC_X86_REG_SP);
        uint16_t flags = 0;
        uc_mem_read(uc, top, &flags, 2);
        flags = m.chip == Chip::i8086 ? static_cast<uint16_t>(flags | 0xF000) : static_cast<uint16_t>(flags & 0x0FFF);
        uc_mem_write(uc, top, &flags, 2);
    }
    uint8_t opcode = 0;
    uc_mem_read(uc, address, &opcode, 1);
    m.after_pushf = opcode == 0x9C;
    if (opcode == 0x66 || opcode == 0x67) {
        m.run.wide = true;
        m.run.wide_at = static_cast<uint32_t>(address);
        uc_emu_stop(uc);
    }
}

void on_interrupt(uc_engine* uc, uint32_t number, void* data)
{
    Machine& m = *static_cast<Machine*>(data);
    const uint16_t ax = reg16(uc, UC_X86_REG_AX);
    if (number == 0x21 && ax >> 8 == 0x09) {
        uint32_t at = reg16(uc, UC_X86_REG_DS) * 16u + reg16(uc, UC_X86_REG_DX);
        for (char c = 0; m.run.printed.size() < 200; ++at) {
            uc_mem_read(uc, at, &c, 1);
            if (c == '$')
                break;
            m.run.printed += c;
        }
        return;
    }
    if (number == 0x21 && ax >> 8 == 0x4C)
        m.run.exit_code = ax & 0xFF;
    else
        m.run.stopped_by = "INT " + std::to_string(number) + " AX " + std::to_string(ax);
    uc_emu_stop(uc);
}

// Runs `load` placed at `segment`:0 from `cs`:`ip` with DS = ES = SS =
// `segment`, the PSP's memory top word saying 640 KiB.
StartRun run_start(Chip chip, const std::vector<uint8_t>& load, uint16_t segment, uint16_t offset, uint16_t cs,
                   uint16_t ip)
{
    Machine m;
    m.chip = chip;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &m.uc) != UC_ERR_OK) {
        m.run.stopped_by = "no Unicorn";
        return m.run;
    }
    uc_mem_map(m.uc, 0, 0x100000, UC_PROT_ALL);
    const uint32_t base = segment * 16u;
    uc_mem_write(m.uc, base + offset, load.data(), load.size());
    const uint16_t memory_top = 0xA000;
    uc_mem_write(m.uc, base + 2, &memory_top, 2);
    const uint16_t sp = 0xFFFE;
    for (int reg : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        uc_reg_write(m.uc, reg, &segment);
    uc_reg_write(m.uc, UC_X86_REG_CS, &cs);
    uc_reg_write(m.uc, UC_X86_REG_SP, &sp);
    uc_hook code, interrupt;
    uc_hook_add(m.uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &m, 1, 0);
    uc_hook_add(m.uc, &interrupt, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &m, 1, 0);
    const uc_err err = uc_emu_start(m.uc, cs * 16u + ip, 0, 0, 100000);
    if (err != UC_ERR_OK)
        m.run.stopped_by = uc_strerror(err);
    uc_close(m.uc);
    return m.run;
}

std::vector<uint8_t> read_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const char* chip_name(Chip chip) { return chip == Chip::i8086 ? "8086" : chip == Chip::i286 ? "286" : "386"; }

TEST(LbhostStart, RefusesBelowA386BeforeAny32BitInstruction)
{
    const std::vector<uint8_t> com = read_bytes(LBHOST_COM);
    ASSERT_GT(com.size(), 0x100u);
    struct Case {
        Chip chip;
        std::string printed;
        int exit_code;
        bool wide;
    };
    const Case cases[] = {
        {Chip::i8086, "lbhost: LBHOST needs a 386 or later processor\r\n", 6, false},
        {Chip::i286, "lbhost: LBHOST needs a 386 or later processor\r\n", 6, false},
        // A 386 goes on to its 32-bit code without a word or an exit.
        {Chip::i386, "", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chip_name(c.chip));
        StartRun run = run_start(c.chip, com, 0x1000, 0x100, 0x1000, 0x100);
        EXPECT_EQ(run.printed, c.printed);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.wide, c.wide) << "at " << std::hex << run.wide_at;
        EXPECT_EQ(run.stopped_by, "");
    }
}

TEST(ImageStub, RunsOnEveryProcessorWithNo32BitInstruction)
{
    const std::vector<uint8_t> image = read_bytes(LIGHTBAR_IMAGE);
    ASSERT_GT(image.size(), 0x40u);
    auto word = [&](size_t at) { return static_cast<uint16_t>(image[at] | image[at + 1] << 8); };
    const size_t header = word(0x08) * 16u;
    const std::vector<uint8_t> load(image.begin() + static_cast<long>(header), image.end());
    const uint16_t segment = 0x1000;
    for (Chip chip : {Chip::i8086, Chip::i286, Chip::i386}) {
        SCOPED_TRACE(chip_name(chip));
        StartRun run = run_start(chip, load, segment, 0, static_cast<uint16_t>(segment + word(0x16)), word(0x14));
        EXPECT_EQ(run.printed, "Quillmar SDK 2.01\r\n");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_FALSE(run.wide) << "at " << std::hex << run.wide_at;
        EXPECT_EQ(run.stopped_by, "");
    }
}

}  // namespace
