// The corpus of the message fuzz target, replayed in the normal suite: the
// check report of every file is terminal-safe, one line per finding, and
// its pictures are well-formed XML.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/message_checks.h"

namespace lightbar::faults {
namespace {

TEST(MessageCorpus, EveryFileGivesSafeMessagesAndXml)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(MESSAGE_CORPUS))
        files.push_back(entry.path());
    ASSERT_FALSE(files.empty()) << "no corpus in " << MESSAGE_CORPUS;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        fuzz::fresh_image();
        std::vector<std::string> faults =
            fuzz::message_faults(file.string(), bytes, "lightbar preview of " + bytes.substr(0, bytes.find('\n')));
        EXPECT_EQ(faults, std::vector<std::string>{}) << file.filename();
    }
}

// The rule the replay holds the messages to, on bytes whose answer is known.
TEST(MessageCorpus, TheRuleKnowsWhatATerminalShows)
{
    struct Case {
        std::string line;
        bool shown;
    } cases[] = {
        {"plain \\x1B text", true},         {"caf\xC3\xA9 \xE2\x94\x80", true}, {"\xF0\x9F\x98\x80", true},
        {"\x1b[2J", false},                  {std::string("a\0b", 3), false},    {"a\x7f", false},
        {"\xC2\x9B", false},                 {"\xC2\xA0", true},                 {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},             {"\xF4\x90\x80\x80", false},        {"\xE2\x94", false},
        {"\xFF", false},                     {"tab\there", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fuzz::terminal_shows(c.line), c.shown) << menutools::terminal_safe(c.line);
}

}  // namespace
}  // namespace lightbar::faults
