// The plug-in image as built, read field by field from the file: the MZ
// header and relocation table, the plug-in header, the DOS stub and its
// banner, the order of the kit's parts, the service table and stubs, the
// 0xABCD block and the memory asked for behind the image.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <fstream>
#include <iterator>
#include <set>

#include "image/image_layout.h"
#include "image_runner.h"

using namespace lightbar;
namespace layout = lightbar::image_layout;

namespace {

// An image that cannot be opened gives an empty vector here, not an error; the size check in SetUp
// then fails and prints the path.
std::vector<uint8_t> image_file()
{
    std::ifstream in(lightbar::testing::image_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Low byte first: bytes 0x51 0x4D give 0x4D51. The at() calls throw past the end, so a truncated
// image fails the test instead of reading stray memory.
uint16_t word(const std::vector<uint8_t>& bytes, size_t offset) { return (uint16_t)(bytes.at(offset) | bytes.at(offset + 1) << 8); }

// Reads and parses the image anew for each test. Offsets into `file` count from the MZ header,
// offsets into `mz.load` from the first byte behind it, as the code offsets in image_layout do;
// data_end and bss_end count from the data segment instead.
class ImageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = image_file();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use file and
        // mz without checking them again.
        ASSERT_GT(file.size(), 0x200u) << lightbar::testing::image_path();
        std::string error;
        ASSERT_TRUE(parse_mz(file, mz, error)) << error;
    }
    uint16_t load_word(size_t offset) const { return word(mz.load, offset); }

    std::vector<uint8_t> file;
    MzImage mz;
};

TEST_F(ImageFile, MzHeaderDescribesTheFile)
{
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[1], 'Z');
    const size_t pages = word(file, 0x04), last = word(file, 0x02);
    // The page count includes a partly used last page, and a last-page size of 0 means a full one.
    // A file of 1300 bytes has 3 pages with 276 bytes in the last: 2 * 512 + 276.
    EXPECT_EQ((pages - 1) * 512 + (last ? last : 512), file.size());
    EXPECT_EQ(word(file, 0x18), 0x1C) << "relocation table right behind the fixed header";
    // 28 fixed bytes and 4 for each relocation, rounded up to whole paragraphs. Nine relocations
    // make 28 + 36 = 64 bytes, exactly 4 paragraphs; a tenth would make 68 and round up to 80.
    EXPECT_EQ(mz.header.header_paragraphs * 16u, (0x1C + 4 * mz.relocations.size() + 15) / 16 * 16);
    EXPECT_EQ(mz.load.size(), layout::load_bytes);
    EXPECT_EQ(mz.header.cs, 0);
    EXPECT_EQ(mz.header.ip, 0x0018) << "the MZ entry point is the DOS stub";
    EXPECT_EQ(word(file, 0x1A), 0) << "overlay number";
}

TEST_F(ImageFile, PluginHeaderFieldByField)
{
    // These are the values before relocation: a segment word of 0 stands for the load segment
    // itself, and data_segment is a distance from it in paragraphs.
    struct Field {
        size_t offset;
        uint16_t value;
        const char* name;
    } fields[] = {
        {0x00, layout::kit_cleanup, "cleanup_routine offset"},
        {0x02, 0, "cleanup_routine segment"},
        {0x04, layout::kit_startup, "startup_routine offset"},
        {0x06, 0, "startup_routine segment"},
        {0x08, 'Q' | 'M' << 8, "signature"},
        {0x0A, layout::kit_entry, "entry_routine offset"},
        {0x0C, 0, "entry_routine segment"},
        {0x0E, layout::service_table, "services offset"},
        {0x10, 0, "services segment"},
        {0x12, 0, "reserved"},
        {0x14, layout::data_paragraph, "data_segment"},
        {0x16, 201, "kit_version"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(load_word(f.offset), f.value) << f.name;
}

TEST_F(ImageFile, DosStubAndBannerAt0x18)
{
    // DOS starts a program with DS at its PSP, and function 09h reads the string at DS:DX, so the
    // stub must copy CS to DS before it prints. Its 14 bytes put the banner at 0x18 + 14 = 0x26.
    const std::vector<uint8_t> stub = {
        0x0E, 0x1F,                                                   // push cs; pop ds
        0xBA, (uint8_t)layout::banner, (uint8_t)(layout::banner >> 8),  // mov dx, banner
        0xB4, 0x09, 0xCD, 0x21,                                       // print string
        0xB8, 0x01, 0x4C, 0xCD, 0x21,                                 // terminate, exit code 1
    };
    EXPECT_EQ(std::vector<uint8_t>(mz.load.begin() + 0x18, mz.load.begin() + 0x18 + (long)stub.size()), stub);
    const std::string banner = "Quillmar SDK 2.01\r\n$";
    EXPECT_EQ(layout::banner, 0x18 + stub.size());
    EXPECT_EQ(std::string(mz.load.begin() + layout::banner, mz.load.begin() + layout::banner + (long)banner.size()),
              banner);
}

TEST_F(ImageFile, KitPartsInOrder)
{
    const uint32_t order[] = {0x18,
                              layout::banner,
                              layout::saved_sp,
                              layout::kit_entry,
                              layout::kit_exit,
                              layout::kit_exit_minus_one,
                              layout::kit_startup,
                              layout::kit_cleanup,
                              layout::walk_startup_procedures,
                              layout::walk_exit_procedures,
                              layout::service_table,
                              layout::kit_dispatch,
                              layout::service_stubs,
                              layout::kit_hook_thunk,  // first of the plug-in's own code
                              layout::code_end};
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1], order[i]) << "part " << i;
    EXPECT_EQ(layout::service_table + 1024, layout::kit_dispatch);
    EXPECT_LE(layout::service_stubs + 5 * 256, layout::kit_hook_thunk);
    // Rounded up to a paragraph: code ending at 0x1234 gives 0x1243 / 16 = 0x124, so the data
    // starts at 0x1240.
    EXPECT_EQ(layout::data_paragraph, (layout::code_end + 15) / 16) << "data on the paragraph after the code";
}

TEST_F(ImageFile, ServiceTableHoldsTheUnfilledValue)
{
    for (int slot = 0; slot < 256; ++slot) {
        EXPECT_EQ(load_word(layout::service_table + 4 * slot), 0x4321) << slot;
        EXPECT_EQ(load_word(layout::service_table + 4 * slot + 2), 0x8765) << slot;
    }
}

TEST_F(ImageFile, OneStubPerSlotGoesToDispatch)
{
    for (int slot = 0; slot < 256; ++slot) {
        const size_t at = layout::service_stubs + 5 * slot;
        EXPECT_EQ(mz.load[at], 0xB0) << "mov al, slot";
        EXPECT_EQ(mz.load[at + 1], slot);
        EXPECT_EQ(mz.load[at + 2], 0xE9) << "jmp near";
        // The jump counts from the next instruction, at + 5, and goes backwards, so the sum must
        // wrap at 16 bits. With kit_dispatch at 0x0600 and a stub at 0x0700 the displacement is
        // 0xFEFB, and 0x0705 + 0xFEFB = 0x10600 is cut to 0x0600.
        EXPECT_EQ((uint16_t)(at + 5 + load_word(at + 3)), layout::kit_dispatch) << slot;
    }
}

TEST_F(ImageFile, DataSegmentStartsWith72WordsOfABCD)
{
    const size_t data = layout::data_paragraph * 16;
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ(load_word(data + 2 * i), 0xABCD) << i;
    EXPECT_GE(layout::data_end, 144u);
    EXPECT_EQ(data + layout::data_end, mz.load.size()) << "initialised data ends the load image";
}

TEST_F(ImageFile, RelocationsAreExactlyTheSegmentWords)
{
    // The five segment words of the header and the relocated word that each
    // of kit_entry, kit_startup, kit_cleanup and kit_dispatch loads the
    // plug-in's data segment from (mov ax, imm16; kit_dispatch: mov bx, imm16).
    std::set<uint32_t> expected = {0x02, 0x06, 0x0C, 0x10, 0x14};
    const struct {
        uint32_t routine;
        uint8_t opcode;
    } loads[] = {{layout::kit_entry, 0xB8}, {layout::kit_startup, 0xB8}, {layout::kit_cleanup, 0xB8},
                 {layout::kit_dispatch, 0xBB}};
    for (const auto& [routine, opcode] : loads) {
        size_t at = routine;
        // The immediate is compared along with the opcode, since a lone 0xB8 or 0xBB may be part
        // of another instruction. The word to relocate is that immediate, one byte behind the
        // opcode.
        while (at < routine + 32 && !(mz.load[at] == opcode && load_word(at + 1) == layout::data_paragraph))
            ++at;
        ASSERT_LT(at, routine + 32u) << "no mov of the data segment in routine at " << routine;
        expected.insert((uint32_t)at + 1);
    }
    std::set<uint32_t> listed;
    for (uint32_t entry : mz.relocations) {
        EXPECT_EQ(entry >> 16, 0u);
        listed.insert(entry & 0xFFFF);
        uint16_t value = load_word(entry & 0xFFFF);
        EXPECT_TRUE(value == 0 || value == layout::data_paragraph) << "word at " << (entry & 0xFFFF);
    }
    EXPECT_EQ(listed, expected);
    // The set folds duplicate entries, so the length of the table is compared as well: a word
    // listed twice would have the load segment added twice.
    EXPECT_EQ(mz.relocations.size(), layout::relocation_count);
}

// The image's own stack: 1 KiB behind the uninitialised data, enough for
// the plug-in's deepest calls (bench/image-bench.sh prints the depth of a
// run) with a host's service and the console key handler on top.
constexpr size_t OWN_STACK = 1024;

TEST_F(ImageFile, ExtraMemoryCoversUninitialisedDataAndStack)
{
    const size_t data = layout::data_paragraph * 16;
    // The load image ends with the initialised data, so this comes to bss_end - data_end + 1024.
    // With data_end 0x200 and bss_end 0x900 it is 0x700 + 0x400 = 0xB00 bytes, or 176 paragraphs.
    const size_t needed = data + layout::bss_end + OWN_STACK - mz.load.size();
    EXPECT_GE(mz.header.min_extra_paragraphs * 16u, needed);
    EXPECT_LT(mz.header.min_extra_paragraphs * 16u, needed + 32);
    EXPECT_EQ(mz.header.ss, layout::data_paragraph);
    EXPECT_GE(mz.header.sp, layout::bss_end + OWN_STACK);
    // The top of the stack must lie within the memory asked for; SS counts from the load segment,
    // as the sizes do.
    EXPECT_LE(mz.header.ss * 16u + mz.header.sp, mz.load.size() + mz.header.min_extra_paragraphs * 16u);
}

// Run as a DOS program: prints the banner with interrupt 21h function 09h
// and terminates with exit code 1, nothing else.
TEST_F(ImageFile, RunFromDosPrintsTheBannerAndExitsWith1)
{
    struct Dos {
        std::string screen;
        int exit_code = -1;
        int calls = 0;
    } dos;
    uc_engine* uc = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
    uc_mem_map(uc, 0, 0x40000, UC_PROT_ALL);
    // The PSP takes 256 bytes, 0x10 paragraphs, directly below the load image.
    const uint16_t psp = 0x1000, load = psp + 0x10;
    std::vector<uint8_t> image = mz.load;
    // Does the DOS loader's part: each listed word gets the load segment added before the image is
    // copied into memory.
    for (uint32_t entry : mz.relocations) {
        size_t at = (entry >> 16) * 16 + (entry & 0xFFFF);
        uint16_t v = (uint16_t)(word(image, at) + load);
        image[at] = (uint8_t)v;
        image[at + 1] = (uint8_t)(v >> 8);
    }
    uc_mem_write(uc, load * 16u, image.data(), image.size());
    uint32_t ss = load + mz.header.ss, sp = mz.header.sp, cs = load + mz.header.cs, ds = psp;
    uc_reg_write(uc, UC_X86_REG_SS, &ss);
    uc_reg_write(uc, UC_X86_REG_SP, &sp);
    uc_reg_write(uc, UC_X86_REG_CS, &cs);
    uc_reg_write(uc, UC_X86_REG_DS, &ds);
    uc_reg_write(uc, UC_X86_REG_ES, &ds);
    // The plus sign turns the lambda into a plain function pointer, which the C interface needs;
    // it can capture nothing, so `dos` comes in through the data argument.
    auto on_interrupt = +[](uc_engine* engine, uint32_t number, void* data) {
        Dos& d = *static_cast<Dos*>(data);
        uint32_t ax = 0, dx = 0, dseg = 0;
        uc_reg_read(engine, UC_X86_REG_AX, &ax);
        uc_reg_read(engine, UC_X86_REG_DX, &dx);
        uc_reg_read(engine, UC_X86_REG_DS, &dseg);
        ++d.calls;
        if (number == 0x21 && (ax >> 8 & 0xFF) == 0x09) {
            char c = 0;
            for (uint32_t at = dseg * 16 + (dx & 0xFFFF); uc_mem_read(engine, at, &c, 1) == UC_ERR_OK && c != '$'; ++at)
                d.screen += c;
            // Returning without a stop lets the stub run on behind its print call.
            return;
        }
        if (number == 0x21 && (ax >> 8 & 0xFF) == 0x4C)
            d.exit_code = (int)(ax & 0xFF);
        // An interrupt other than the print call ends the run. If it is not function 4Ch,
        // exit_code stays -1 and the test fails.
        uc_emu_stop(engine);
    };
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, (void*)on_interrupt, &dos, 1, 0);
    // The stub ends through the interrupt hook; the limit of 1000 instructions stops an image that
    // never gets there.
    uc_err err = uc_emu_start(uc, cs * 16 + mz.header.ip, 0, 0, 1000);
    uc_close(uc);
    EXPECT_EQ(err, UC_ERR_OK);
    EXPECT_EQ(dos.screen, "Quillmar SDK 2.01\r\n");
    EXPECT_EQ(dos.exit_code, 1);
    EXPECT_EQ(dos.calls, 2);
}

}  // namespace
