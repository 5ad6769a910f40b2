// Configuration files that are missing, not files, unreadable, empty, binary
// or very large.  Each gets a clear error before anything is drawn, or a
// sound reading, with the reader's memory bounded whatever the file's size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "menu/menu_table.h"
#include "platform/config_reader.h"
#include "platform/host_services.h"
#include "platform/scripted_keys.h"
#include "tests/faults/fault_support.h"

namespace lightbar::faults {
namespace {

class NoOutput : public Output {
public:
    void write(std::string_view) override {}
};

// What the host's read-ahead says of `path`: "" when it could be read,
// else the reason.
std::string open_error(const std::string& path)
{
    NoOutput output;
    ScriptedKeys keys({});
    HostServices host(output, keys);
    std::string error;
    return host.open_config(path, error) ? "" : error;
}

std::string random_bytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A sparse file of `size` zero bytes, made without writing them, with a
// line end at each of `line_ends`.
std::string sparse_file(const ScratchDir& dir, const std::string& name, off_t size,
                        const std::vector<off_t>& line_ends = {})
{
    std::string path = dir.file(name, "");
    EXPECT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    for (off_t at : line_ends)
        EXPECT_EQ(pwrite(fd, "\n", 1, at), 1) << std::strerror(errno);
    close(fd);
    return path;
}

// Line ends every MiB up to `size`, the last one at its last byte.
std::vector<off_t> line_end_every_mib(off_t size)
{
    std::vector<off_t> ends;
    for (off_t at = (off_t(1) << 20) - 1; at < size; at += off_t(1) << 20)
        ends.push_back(at);
    ends.push_back(size - 1);
    return ends;
}

TEST(ConfigFaults, FilesThatCannotBeRead)
{
    ScratchDir dir;
    for (const UnreadableFile& c : unreadable_files(dir))
        EXPECT_EQ(open_error(c.path), c.reason) << c.name;
}

// The reading is made by the probe, as the binary makes it, so that a
// superuser's test can run it as an unprivileged user (see
// refuse_mode_000_files).
TEST(ConfigFaults, FileWithoutReadPermission)
{
    ScratchDir dir;
    std::string path = dir.file("locked.cfg", "menus=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ChildOptions options;
    if (!refuse_mode_000_files(dir, options))
        GTEST_SKIP() << "the superuser reads a file of mode 000, and there is no user nobody to run as";
    ChildResult probe = run_child({CONFIG_PROBE, path}, options);
    ASSERT_TRUE(probe.exited);
    EXPECT_EQ(probe.status, 2);
    EXPECT_EQ(probe.out.rfind("error: Permission denied growth_kib=", 0), 0u) << probe.out;
}

// The reader's own figures on files that can be read, however odd.
TEST(ConfigFaults, OddFilesAreReadSoundly)
{
    std::string valid = "menus=1\nmenu1items=1\nmenu1_A=Kept\nkey1_A=K\n";
    std::string distinct;
    for (int i = 0; distinct.size() < (2u << 20); ++i)
        distinct += "name" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
    std::string bad_lines;
    for (int i = 0; i < 100000; ++i)
        bad_lines += "no equals sign\n";
    struct Case {
        const char* name;
        std::string text;
        size_t entries;
        size_t problems;
        const char* last_problem;  // the text of the last problem, if any
    } cases[] = {
        {"empty", "", 0, 0, nullptr},
        {"only NUL bytes", std::string(10000, '\0'), 0, 2, "line ignored: no '=' in it"},
        {"NUL inside a value", std::string("menus=1\0" "9\n", 10), 1, 0, nullptr},
        {"a 1 MiB line, then valid keys", std::string(1 << 20, 'x') + "\n" + valid, 4, 2,
         "line ignored: no '=' in it"},
        {"100000 bad lines, then valid keys", bad_lines + valid, 4, ConfigFile::MAX_PROBLEMS + 1,
         "99744 more problems from this line on not listed"},
        {"2 MiB of distinct keys", distinct, ConfigFile::MAX_ENTRIES, 1,
         "file too large: this line and the rest of the file are ignored"},
        {"a line of 1 MiB and one byte, then valid keys", std::string((1 << 20) + 1, 'x') + "\n" + valid, 0, 1,
         "file too large: this line and the rest of the file are ignored"},
        {"valid keys, then 2 MiB without a line end", valid + std::string(2 << 20, '\0'), 4, 1,
         "file too large: this line and the rest of the file are ignored"},
    };
    for (const Case& c : cases) {
        ConfigFile file;
        file.parse(c.text);
        EXPECT_EQ(file.entries().size(), c.entries) << c.name;
        EXPECT_EQ(file.problems().size(), c.problems) << c.name;
        if (c.last_problem && !file.problems().empty()) {
            EXPECT_EQ(file.problems().back().message, c.last_problem) << c.name;
        }
        // Only a reading cut short by a bound has a problem of that kind, and it is the last.
        bool cut_short = c.last_problem && std::string(c.last_problem).rfind("file too large", 0) == 0;
        EXPECT_EQ(file.too_large(), cut_short) << c.name;
        if (cut_short) {
            EXPECT_EQ(file.problems().back().kind, ProblemKind::too_large) << c.name;
        }
        if (c.entries == 4) {
            ASSERT_NE(file.find("menu1_A"), nullptr) << c.name;
            EXPECT_EQ(file.find("menu1_A")->value, "Kept") << c.name;
        }
    }
}

// Binary junk: the reading is sound (every entry a name and a value from
// one line), and the same from a file as from memory.
// A file is read 64 KiB at a time: here the first read ends between the CR
// and the LF of line 4097 (a blank line, then 4096 CRLF lines of 16 bytes),
// and a line of 70,007 bytes runs across the second read's end.
std::string lines_across_reads()
{
    std::string text = "\n";
    char line[32];
    for (int i = 1; i <= 4096; ++i) {
        std::snprintf(line, sizeof line, "k%05d = abcde\r\n", i);
        text += line;
    }
    return text + "long = " + std::string(70000, 'y') + "\nlast = \"one\\x21\"\r\n";
}

TEST(ConfigFaults, TheSameFromAFileAsFromMemory)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"lines across reads", lines_across_reads()},
        {"binary junk of three reads", random_bytes(150 * 1024, 99)},
    };
    for (const Case& c : cases) {
        ConfigFile parsed, loaded;
        parsed.parse(c.bytes);
        std::string error;
        ASSERT_TRUE(loaded.load(dir.file("across.cfg", c.bytes), error)) << error;
        ASSERT_EQ(parsed.entries().size(), loaded.entries().size()) << c.name;
        for (size_t i = 0; i < parsed.entries().size(); ++i) {
            EXPECT_EQ(parsed.entries()[i].name, loaded.entries()[i].name) << c.name;
            EXPECT_EQ(parsed.entries()[i].value, loaded.entries()[i].value) << c.name;
            EXPECT_EQ(parsed.entries()[i].line, loaded.entries()[i].line) << c.name;
        }
        ASSERT_EQ(parsed.problems().size(), loaded.problems().size()) << c.name;
        for (size_t i = 0; i < parsed.problems().size(); ++i) {
            EXPECT_EQ(parsed.problems()[i].line, loaded.problems()[i].line) << c.name;
            EXPECT_EQ(parsed.problems()[i].message, loaded.problems()[i].message) << c.name;
        }
    }
    // What the lines across reads hold, as a user would read the file.
    ConfigFile file;
    std::string error;
    ASSERT_TRUE(file.load(dir.file("across.cfg", cases[0].bytes), error)) << error;
    EXPECT_EQ(file.entries().size(), 4098u);
    ASSERT_NE(file.find("k04096"), nullptr);
    EXPECT_EQ(file.find("k04096")->value, "abcde");  // its CR in one read, its LF in the next
    EXPECT_EQ(file.find("k04096")->line, 4097);
    ASSERT_NE(file.find("long"), nullptr);
    EXPECT_EQ(file.find("long")->value, std::string(4096 - 7, 'y'));
    ASSERT_NE(file.find("last"), nullptr);
    EXPECT_EQ(file.find("last")->value, "one!");
    ASSERT_EQ(file.problems().size(), 1u);
    EXPECT_EQ(file.problems()[0].line, 4098);
    EXPECT_EQ(file.problems()[0].message, "line longer than 4096 bytes: the rest of it is ignored");
}

TEST(ConfigFaults, BinaryJunk)
{
    ScratchDir dir;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::string junk = random_bytes(64 * 1024, seed);
        std::string path = dir.file("junk.cfg", junk);
        ConfigFile parsed, loaded;
        parsed.parse(junk);
        std::string error;
        ASSERT_TRUE(loaded.load(path, error)) << error;
        ASSERT_EQ(parsed.entries().size(), loaded.entries().size()) << seed;
        for (size_t i = 0; i < parsed.entries().size(); ++i) {
            EXPECT_EQ(parsed.entries()[i].name, loaded.entries()[i].name);
            EXPECT_EQ(parsed.entries()[i].value, loaded.entries()[i].value);
            EXPECT_FALSE(parsed.entries()[i].name.empty());
            EXPECT_EQ(parsed.entries()[i].name.find('\n'), std::string::npos);
        }
        EXPECT_EQ(parsed.problems().size(), loaded.problems().size()) << seed;
    }
}

// The read-ahead and the plug-in's reads on big files, in a process of its
// own so that its peak memory can be measured.  A file past the reader's
// bounds (64 MiB read, or 1 MiB without a line end) is refused as soon as
// the bound is reached, however long the file: a device that never ends
// too.
TEST(ConfigFaults, LargeFilesStayInBoundedMemory)
{
    ScratchDir dir;
    std::string lines;
    while (lines.size() < (32u << 20))
        lines += "x\n";
    std::string duplicates;
    while (duplicates.size() < (16u << 20))
        duplicates += "menus=3\n";
    const off_t mib = off_t(1) << 20;
    struct Case {
        const char* name;
        std::string path;
        const char* expected;  // the start of the probe's line
        int status;
    } cases[] = {
        {"1 GiB sparse (no line end)", sparse_file(dir, "sparse.cfg", off_t(1) << 30), "error: file too large", 2},
        {"a device that never ends", "/dev/zero", "error: file too large", 2},
        {"64 MiB in lines of 1 MiB", sparse_file(dir, "64.cfg", 64 * mib, line_end_every_mib(64 * mib)),
         "ok entries=0 problems=128 menus=0", 0},  // each line cut, and without '='

        {"64 MiB and one byte in lines of 1 MiB",
         sparse_file(dir, "64+1.cfg", 64 * mib + 1, line_end_every_mib(64 * mib + 1)), "error: file too large", 2},
        {"32 MiB of lines without '='", dir.file("lines.cfg", lines), "ok entries=0 problems=257 menus=0", 0},
        {"16 MiB of one key again and again", dir.file("again.cfg", duplicates), "error: file too large", 2},
        {"empty", dir.file("empty.cfg", ""), "ok entries=0 problems=0 menus=0", 0},
    };
    for (const Case& c : cases) {
        ChildResult probe = run_child({CONFIG_PROBE, c.path});
        ASSERT_TRUE(probe.exited) << c.name;
        EXPECT_EQ(probe.status, c.status) << c.name;
        EXPECT_EQ(probe.out.rfind(std::string(c.expected) + " ", 0), 0u) << c.name << ": " << probe.out;
        size_t at = probe.out.find("growth_kib=");
        ASSERT_NE(at, std::string::npos) << probe.out;
        long growth = std::stol(probe.out.substr(at + 11));
        EXPECT_LT(growth, 16 * 1024) << c.name << ": the reading grew the process by " << growth << " KiB";
        std::printf("[ figures  ] %s: %.2f s, peak %ld KiB, growth %ld KiB\n", c.name, probe.seconds,
                    probe.peak_kib, growth);
    }
}

#ifdef LIGHTBAR_BINARY
// What each command makes of a configuration past the reader's bounds: run
// and preview refuse it before anything is drawn, check reports it as an
// error on the line where reading stopped.
TEST(ConfigFaults, CommandsOnAFileTooLarge)
{
    ScratchDir dir;
    std::string sparse = sparse_file(dir, "sparse.cfg", off_t(1) << 30);
    for (const std::string& path : {std::string("/dev/zero"), sparse}) {
        std::string screen = dir.path() + "/screen";
        ChildOptions keys;
        keys.input = "\r";
        struct Case {
            std::vector<std::string> arguments;
            int status;
            std::string out, err;
        } cases[] = {
            {{"run", path, "--screen", screen}, 2, "", "lightbar: " + path + ": file too large\n"},
            {{"preview", path, "--svg", screen}, 2, "", "lightbar: " + path + ": file too large\n"},
            {{"check", path}, 1,
             path + ":1: error: file too large: this line and the rest of the file are ignored\n" +
                 path + ": warning: foretag is missing: the plug-in reads 0 (black)\n" +
                 path + ": warning: backtag is missing: the plug-in reads 0 (black)\n" +
                 path + ": warning: foreuntag is missing: the plug-in reads 0 (black)\n" +
                 path + ": warning: backuntag is missing: the plug-in reads 0 (black)\n" +
                 path + ": error: menus is missing: the plug-in reads 0 and draws no menu\n"
                 "2 errors, 4 warnings\n",
             ""},
        };
        for (const Case& c : cases) {
            std::vector<std::string> argv{LIGHTBAR_BINARY};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            ChildResult result = run_child(argv, keys);
            std::string what = c.arguments[0] + " " + path;
            ASSERT_TRUE(result.exited) << what;
            EXPECT_EQ(result.status, c.status) << what;
            EXPECT_EQ(result.out, c.out) << what;
            EXPECT_EQ(result.err, c.err) << what;
            EXPECT_LT(result.peak_kib, 64 * 1024) << what;
            std::printf("[ figures  ] %s: %.2f s, peak %ld KiB\n", what.c_str(), result.seconds, result.peak_kib);
        }
        struct stat drawn {};
        EXPECT_NE(stat(screen.c_str(), &drawn), 0) << path << ": an output was opened for a refused file";
    }
}
#endif

}  // namespace
}  // namespace lightbar::faults
