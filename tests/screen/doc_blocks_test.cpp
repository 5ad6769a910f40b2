// The code blocks of README.md and docs/*.md: each says beside it how it is
// held true, by an HTML comment on the line before its fence.
//
//   <!-- run -->                 run here, as a reader would paste it: it
//                                ends with status 0
//   <!-- run, prints: TEXT -->   ... and prints TEXT (\n, \r as escapes) on
//                                standard output
//   <!-- run, transcript -->     "$ COMMAND" lines, each followed by all it
//                                prints (standard output, then error)
//   <!-- run in NAME -->         the test NAME (Suite.Test, or a CTest or
//                                script name) runs this form
//   <!-- not run: WHY -->        why no test machine can run it
//
// A block marked ```ini, a "$ lightbar check" transcript and the
// configuration just before one need no comment: Manual.* runs them.  The
// blocks a file runs share one scratch directory, in order, as a reader's
// shell would: `lightbar` on the PATH, `build` and `examples` at hand, HOME
// a directory of the scratch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

namespace fs = std::filesystem;

struct Block {
    std::string file;  // relative to the source tree
    int line = 0;      // of the opening fence
    std::string info;  // what follows the fence
    std::string body;
    std::string marker;  // the comment's text, "" when there is none
};

std::vector<std::string> documents()
{
    std::vector<std::string> files = {"README.md"};
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(LIGHTBAR_SOURCE_DIR "/docs"))
        if (entry.path().extension() == ".md")
            docs.push_back("docs/" + entry.path().filename().string());
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

std::vector<Block> blocks_of(const std::string& file)
{
    std::ifstream in(std::string(LIGHTBAR_SOURCE_DIR) + "/" + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0)
            continue;
        Block block{file, static_cast<int>(i + 1), lines[i].substr(3), "", ""};
        if (i > 0 && lines[i - 1].rfind("<!-- ", 0) == 0 && lines[i - 1].size() > 9 &&
            lines[i - 1].compare(lines[i - 1].size() - 4, 4, " -->") == 0)
            block.marker = lines[i - 1].substr(5, lines[i - 1].size() - 9);
        size_t j = i + 1;
        for (; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j)
            block.body += lines[j] + "\n";
        blocks.push_back(block);
        i = j;
    }
    return blocks;
}

bool is_check_transcript(const Block& block) { return block.body.rfind("$ lightbar check ", 0) == 0; }

// Every test source's text, to find the tests that markers name.
std::string test_sources()
{
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(LIGHTBAR_SOURCE_DIR "/tests")) {
        std::string name = entry.path().filename().string();
        std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".sh" || name == "CMakeLists.txt"))
            all += read_file(entry.path().string()) + "\n" + name + "\n";
    }
    return all;
}

bool names_a_test(const std::string& sources, const std::string& name)
{
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('/') == std::string::npos && name.find(".sh") == std::string::npos)
        return sources.find("(" + name.substr(0, dot) + ", " + name.substr(dot + 1) + ")") != std::string::npos;
    return sources.find(name) != std::string::npos;
}

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out += text[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A reader's shell in `dir`: lightbar first on the PATH, HOME of its own.
ChildResult shell(const std::string& dir, const std::string& script)
{
    return run_command({"/usr/bin/env", "-i", "PATH=" + dir + "/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                        "HOME=" + dir + "/home", "LC_ALL=C.UTF-8", "TMPDIR=" + temporary_directory(), "/bin/bash",
                        "-e", "-o", "pipefail", "-c", "cd \"$0\" && " + script, dir});
}

TEST(DocBlocks, EachSaysHowItIsHeldTrueAndTheRunnableOnesRun)
{
    std::string sources = test_sources();
    size_t ran = 0;
    for (const std::string& file : documents()) {
        ScratchDir dir;
        fs::create_directories(dir.path() + "/bin");
        fs::create_directories(dir.path() + "/home");
        // Links to the files, in directories of the scratch's own: the
        // scratch's removal makes its own entries writable, and would
        // change the modes of linked directories.
        fs::create_symlink(BINARY, dir.path() + "/bin/lightbar");
        fs::path build = fs::path(BINARY).parent_path();
        fs::create_directories(dir.path() + "/build");
        for (const char* name : {"lightbar", "lightbar.exe", "LBHOST.COM"})
            fs::create_symlink(build / name, dir.path() + "/build/" + name);
        fs::create_directories(dir.path() + "/examples");
        for (const auto& entry : fs::directory_iterator(LIGHTBAR_SOURCE_DIR "/examples"))
            fs::create_symlink(entry.path(), dir.path() + "/examples/" + entry.path().filename().string());
        std::vector<Block> blocks = blocks_of(file);
        for (size_t b = 0; b < blocks.size(); ++b) {
            const Block& block = blocks[b];
            std::string where = block.file + ":" + std::to_string(block.line);
            SCOPED_TRACE(where);
            const std::string& marker = block.marker;
            if (marker.empty()) {
                bool checked = block.info == "ini" || is_check_transcript(block) ||
                               (b + 1 < blocks.size() && is_check_transcript(blocks[b + 1]));
                EXPECT_TRUE(checked) << where << ": a code block with no comment before it saying how it is held "
                                        "true (<!-- run -->, <!-- run in TEST -->, <!-- not run: WHY -->)";
            } else if (marker.rfind("not run: ", 0) == 0) {
                EXPECT_GT(marker.size(), 12u) << where << ": say why it is not run";
            } else if (marker.rfind("run in ", 0) == 0) {
                std::string name = marker.substr(7);
                EXPECT_TRUE(names_a_test(sources, name)) << where << ": no test " << name << " in tests/";
            } else if (marker == "run, transcript") {
                std::istringstream lines(block.body);
                std::string command, expected;
                auto finish = [&] {
                    if (command.empty())
                        return;
                    ChildResult result = shell(dir.path(), command);
                    EXPECT_EQ(result.out + result.err, expected) << where << ": $ " << command;
                    ++ran;
                };
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("$ ", 0) == 0) {
                        finish();
                        command = line.substr(2);
                        expected.clear();
                    } else {
                        expected += line + "\n";
                    }
                }
                finish();
            } else if (marker == "run" || marker.rfind("run, prints: ", 0) == 0) {
                ChildResult result = shell(dir.path(), block.body);
                EXPECT_TRUE(result.exited) << where;
                EXPECT_EQ(result.status, 0) << where << ":\n" << block.body << result.err;
                if (marker != "run") {
                    EXPECT_EQ(result.out, unescaped(marker.substr(13))) << where;
                }
                ++ran;
            } else {
                ADD_FAILURE() << where << ": a comment of no known kind: " << marker;
            }
        }
    }
    EXPECT_GE(ran, 5u);
}

}  // namespace
}  // namespace lightbar::testing
