// Plug-in images that are damaged: the emulated host refuses each with a
// message that says what is wrong, or, for an image that loads but whose
// code is broken, ends the run with a fault; it never crashes or hangs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "platform/scripted_keys.h"
#include "tests/faults/fault_support.h"
#include "tests/recording_host.h"

namespace lightbar::faults {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes built_image()
{
    std::ifstream in(LIGHTBAR_IMAGE, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

uint16_t word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void set_word(Bytes& b, size_t at, uint16_t value)
{
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}
size_t load_start(const Bytes& b) { return size_t{word(b, 0x08)} * 16; }

class NoOutput : public Output {
public:
    void write(std::string_view) override {}
};

TEST(ImageFaults, DamagedImagesAreRefused)
{
    const Bytes image = built_image();
    ASSERT_GT(image.size(), 0x40u) << LIGHTBAR_IMAGE;
    ASSERT_GT(word(image, 0x06), 0) << "the image has relocations";
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }, "not an MZ executable"},
        {"no MZ signature", [](Bytes& b) { b[0] = 'Z'; }, "not an MZ executable"},
        {"header only", [](Bytes& b) { b.resize(0x1C); }, "MZ header does not match the file's size"},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, "MZ header does not match the file's size"},
        {"page count past the file", [](Bytes& b) { set_word(b, 0x04, 0xFFFF); },
         "MZ header does not match the file's size"},
        {"header larger than the file", [](Bytes& b) { set_word(b, 0x08, 0xFFFF); },
         "MZ header does not match the file's size"},
        {"relocation table past the header", [](Bytes& b) { set_word(b, 0x18, 0x3FF0); },
         "MZ relocation table lies outside the header"},
        {"relocation count past the header", [](Bytes& b) { set_word(b, 0x06, 0x4000); },
         "MZ relocation table lies outside the header"},
        {"relocation pointing outside the image",
         [](Bytes& b) { set_word(b, word(b, 0x18) + 2, 0xFFFF); },
         "MZ relocation entry 0 lies outside the load image"},
        {"relocation at the last byte of the image",
         [](Bytes& b) {
             size_t size = b.size() - load_start(b) - 1;
             set_word(b, word(b, 0x18), static_cast<uint16_t>(size & 15));
             set_word(b, word(b, 0x18) + 2, static_cast<uint16_t>(size >> 4));
         },
         "MZ relocation entry 0 lies outside the load image"},
        // No extra memory and SS:SP inside the load image: the data below
        // the stack has no room in what the header asks for.
        {"stack inside the load image",
         [](Bytes& b) {
             set_word(b, 0x0A, 0);
             set_word(b, 0x0E, 0);
             set_word(b, 0x10, 0x100);
         },
         "MZ stack lies inside the load image"},
        {"wrong kit version", [](Bytes& b) { set_word(b, load_start(b) + 0x16, 200); },
         "no plug-in image of kit version 2.01 (signature \"QM\", version 201)"},
        {"wrong signature", [](Bytes& b) { b[load_start(b) + 8] = 'X'; },
         "no plug-in image of kit version 2.01 (signature \"QM\", version 201)"},
        {"extra memory past the host's", [](Bytes& b) { set_word(b, 0x0A, 0xFFFF); },
         "the image does not fit the host's memory"},
        {"service table outside the image",
         [](Bytes& b) {
             set_word(b, load_start(b) + 0x0E, 0xFFF0);
             set_word(b, load_start(b) + 0x10, 0x0000);
         },
         "the service table lies outside the image"},
    };
    for (const Case& c : cases) {
        Bytes damaged = image;
        c.damage(damaged);
        NoOutput output;
        ScriptedKeys keys({});
        HostServices host(output, keys);
        EmulatedMachine machine(host);
        std::string error;
        EXPECT_FALSE(machine.load(damaged, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // A run of a machine that refused its image is a fault, not a run.
        char program[] = "lightbar";
        char* argv[] = {program, nullptr};
        ImageRun run = machine.run(1, argv);
        EXPECT_TRUE(run.fault) << c.name;
        EXPECT_FALSE(run.message.empty()) << c.name;
    }
}

// An image that loads but whose entry leads nowhere sensible: the run ends
// with a fault and a message, within the instruction budget.
TEST(ImageFaults, BrokenCodeEndsTheRunWithAFault)
{
    const Bytes image = built_image();
    ASSERT_GT(image.size(), 0x40u);
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", "menus=1\nmenu1items=1\nmenu1_A=A\nkey1_A=A\n");
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        // kit_entry at the start of the header: its bytes run as code.
        {"entry into the header", [](Bytes& b) { set_word(b, load_start(b) + 0x0A, 0); }},
        // kit_entry far outside the image, into memory that holds no code.
        {"entry outside the image", [](Bytes& b) { set_word(b, load_start(b) + 0x0C, 0x3000); }},
        // Every byte of the code after the header made into "jump to itself".
        {"code that never returns",
         [](Bytes& b) {
             size_t entry = load_start(b) + word(b, load_start(b) + 0x0A) + size_t{word(b, load_start(b) + 0x0C)} * 16;
             if (entry + 1 < b.size()) {
                 b[entry] = 0xEB;
                 b[entry + 1] = 0xFE;
             }
         }},
    };
    for (const Case& c : cases) {
        Bytes damaged = image;
        c.damage(damaged);
        NoOutput output;
        ScriptedKeys keys(typed("\r"));
        HostServices host(output, keys);
        EmulatedMachine machine(host);
        std::string error;
        ASSERT_TRUE(machine.load(damaged, error)) << c.name << ": " << error;
        machine.set_instruction_budget(100000);
        char program[] = "lightbar";
        char* argv[] = {program, config.data(), nullptr};
        ImageRun run = machine.run(2, argv);
        EXPECT_TRUE(run.fault) << c.name;
        EXPECT_FALSE(run.message.empty()) << c.name;
        EXPECT_LE(run.instructions, 100001u) << c.name;
        EXPECT_TRUE(host.keyboard().keys().empty()) << c.name;
        std::printf("[ message  ] %s: %s\n", c.name, run.message.c_str());
    }
}

// Found by fuzz_image: the x86 emulator library calls abort() when it
// translates a far call or jump through a register (FF /3 or FF /5 with a
// register operand) in 16-bit code.  The emulated host contains that abort:
// the run ends as a fault of the image with a message, and the host process
// goes on.  Also where the instruction lies in the console key handler,
// which the host runs from within a service call, inside the library's run.
TEST(ImageFaults, FarCallThroughARegisterIsAFault)
{
    using testing::console;
    using testing::operator+;
    const Bytes image = built_image();
    ASSERT_GT(image.size(), 0x40u);
    const size_t entry = load_start(image) + word(image, load_start(image) + 0x0A) +
                         size_t{word(image, load_start(image) + 0x0C)} * 16;
    // The handler thunk: push ebp; mov ebp, esp; movzx esp, sp; push es; push ds; pop es.
    const Bytes thunk_start = {0x66, 0x55, 0x66, 0x89, 0xE5, 0x66, 0x0F, 0xB7, 0xE4, 0x06, 0x1E, 0x07};
    const auto thunk = std::search(image.begin(), image.end(), thunk_start.begin(), thunk_start.end());
    ASSERT_NE(thunk, image.end());
    struct Case {
        const char* name;
        size_t at;
        std::vector<ScriptStep> keys;
    } cases[] = {
        {"at kit_entry", entry, typed("\r")},
        {"in the console key handler", static_cast<size_t>(thunk - image.begin()),
         std::vector<ScriptStep>{console(0x5000)} + typed("\r")},  // the down arrow, by scan code
    };
    ScratchDir dir;
    std::string config = dir.file("menu.cfg", "menus=1\nmenu1items=1\nmenu1_A=A\nkey1_A=A\n");
    for (const Case& c : cases) {
        Bytes damaged = image;
        damaged[c.at] = 0xFF;
        damaged[c.at + 1] = 0xDD;
        // In a child, so that an abort fails this test instead of ending the suite.
        pid_t pid = fork();
        if (pid == 0) {
            NoOutput output;
            ScriptedKeys keys(c.keys);
            HostServices host(output, keys);
            EmulatedMachine machine(host);
            std::string error;
            if (!machine.load(damaged, error))
                _exit(2);
            char program[] = "lightbar";
            char* argv[] = {program, config.data(), nullptr};
            ImageRun run = machine.run(2, argv);
            const std::string expected = "the x86 emulator library cannot run the image's code after linear address ";
            _exit(run.fault && run.message.compare(0, expected.size(), expected) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << c.name << ": the host process ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
}

#if defined(LIGHTBAR_BINARY)
// A file larger than any DOS image can be (over 1 MiB) is refused with
// status 4 and one line before it is read whole: a device that never ends,
// and a sparse file of 1 GiB that starts like an MZ executable, in bounded
// memory.  An image padded to exactly 1 MiB still runs.
TEST(ImageFaults, FilesLargerThanAnyDosImageAreRefusedUnread)
{
    ScratchDir dir;
    const std::string config = dir.file("menu.cfg", "menus=1\nmenu1items=1\nmenu1_A=A\nkey1_A=A\n");
    const Bytes image = built_image();
    ASSERT_GT(image.size(), 0x40u);
    auto sized = [&](const char* name, size_t size) {
        std::string path = dir.file(name, std::string(image.begin(), image.end()));
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
        return path;
    };
    const std::string sparse = sized("sparse.exe", size_t{1} << 30);
    const std::string over = sized("over.exe", (size_t{1} << 20) + 1);
    const std::string at_limit = sized("limit.exe", size_t{1} << 20);
    const std::string plain = dir.file("plain.exe", std::string(image.begin(), image.end()));
    const std::string too_large = ": the file is larger than 1 MiB, more than any DOS image can be\n";

    ChildOptions options;
    options.input = "\r";
    const ChildResult reference = run_child({LIGHTBAR_BINARY, "run", "--image", plain, config}, options);
    ASSERT_TRUE(reference.exited);
    ASSERT_EQ(reference.status, 0) << reference.err;
    struct Case {
        const char* name;
        std::string path;
        int status;
        std::string err;
    } cases[] = {
        {"/dev/zero", "/dev/zero", 4, "lightbar: /dev/zero" + too_large},
        {"a sparse 1 GiB file starting with MZ", sparse, 4, "lightbar: " + sparse + too_large},
        {"1 MiB and one byte", over, 4, "lightbar: " + over + too_large},
        {"exactly 1 MiB: the image padded", at_limit, 0, ""},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_child({LIGHTBAR_BINARY, "run", "--image", c.path, config}, options);
        ASSERT_TRUE(r.exited) << c.name << ": signal " << r.signal;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, c.status == 0 ? reference.out : "") << c.name;
#ifdef LIGHTBAR_SANITIZED
        // Most of the peak is the sanitizers' own: bound the growth over the plain image's run.
        EXPECT_LT(r.peak_kib - reference.peak_kib, 16 * 1024) << c.name;
#else
        EXPECT_LT(r.peak_kib, 32 * 1024) << c.name;
#endif
        std::printf("[ figures  ] %s: %.2f s, peak %ld KiB (the plain image: %ld KiB)\n", c.name, r.seconds,
                    r.peak_kib, reference.peak_kib);
    }
}

// A kit_entry that gives the host back another FS or GS (its own data
// segment, 0x0100, where the host had its segment 0x0255 or 0x0266) is a
// fault of the image: status 4, one line, nothing handed back.
TEST(ImageFaults, AnEntryThatChangesTheHostsSegmentsIsStatus4)
{
    ScratchDir dir;
    const std::string config = dir.file("menu.cfg", "menus=1\nmenu1items=1\nmenu1_A=A\nkey1_A=A\n");
    const Bytes image = built_image();
    ASSERT_GT(image.size(), 0x40u);
    const size_t entry = load_start(image) + word(image, load_start(image) + 0x0A);
    struct Case {
        const char* name;
        uint8_t push;  // second byte of the push of the segment register kit_entry saves
        const char* err;
    } cases[] = {
        {"fs.exe", 0xA0, "kit_entry returned to the host with FS=00000100 (was 00000255)"},
        {"gs.exe", 0xA8, "kit_entry returned to the host with GS=00000100 (was 00000266)"},
    };
    ChildOptions options;
    options.input = "\r";
    for (const Case& c : cases) {
        Bytes damaged = image;
        const Bytes push = {0x0F, c.push};
        const auto at = std::search(damaged.begin() + static_cast<long>(entry), damaged.end(), push.begin(), push.end());
        ASSERT_NE(at, damaged.end()) << c.name;
        at[0] = 0x1E;  // push ds
        at[1] = 0x90;  // nop
        const std::string path = dir.file(c.name, std::string(damaged.begin(), damaged.end()));
        const ChildResult r = run_child({LIGHTBAR_BINARY, "run", "--image", path, config}, options);
        ASSERT_TRUE(r.exited) << c.name << ": signal " << r.signal;
        EXPECT_EQ(r.status, 4) << c.name;
        EXPECT_EQ(r.err, "lightbar: " + path + ": " + c.err + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}
#endif

}  // namespace
}  // namespace lightbar::faults
