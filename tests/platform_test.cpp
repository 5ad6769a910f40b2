// The host's side: configuration syntax, numbers, formatting, keyboard buffer.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <fstream>

#include "platform/config_reader.h"
#include "platform/host_services.h"
#include "platform/scripted_keys.h"
#include "platform/text_format.h"

using namespace lightbar;

namespace {

TEST(ConfigSyntax, Values)
{
    struct {
        const char* text;
        const char* name;
        const char* value;  // null: not found
    } cases[] = {
        {"foretag=15\n", "foretag", "15"},
        {"  ForeTag \t=\t 15  \r\n", "FORETAG", "15"},
        {"a = one two  \n", "a", "one two"},
        {"a = \"  padded  \"\n", "a", "  padded  "},
        {"a = \"say \\\"hi\\\" \\\\ \\e[1m\\x41\"\n", "a", "say \"hi\" \\ \x1b[1mA"},
        {"a = x=y\n", "a", "x=y"},
        {"a = \xc4\xcd\xb3\n", "a", "\xc4\xcd\xb3"},
        {"a =\n", "a", ""},
        {"a = 1\na = 2\n", "a", "1"},
        {"; a = 1\n# a = 2\n   ; a = 3\na = 4", "a", "4"},
        {"\n\n   \na=5", "a", "5"},
        {"a 1\n", "a", nullptr},
        {"= 1\n", "", nullptr},
        {"ab = 1\n", "a", nullptr},
        {"a = \"open\n", "a", "open"},
    };
    for (const auto& c : cases) {
        ConfigFile file;
        file.parse(c.text);
        const ConfigEntry* entry = file.find(c.name);
        if (!c.value) {
            EXPECT_EQ(entry, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.text;
        EXPECT_EQ(entry->value, c.value) << c.text;
    }
}

TEST(ConfigSyntax, ProblemsNameTheirLines)
{
    ConfigFile file;
    file.parse("a=1\nno equals here\nb=\"open\nc=\"\\q\"\nd=\"\\xZ1\"\n");
    ASSERT_EQ(file.problems().size(), 4u);
    EXPECT_EQ(file.problems()[0].line, 2);
    EXPECT_EQ(file.problems()[1].line, 3);
    EXPECT_EQ(file.problems()[2].line, 4);
    EXPECT_EQ(file.problems()[3].line, 5);
    EXPECT_EQ(file.find("b")->line, 3);
}

TEST(ConfigSyntax, StoreValueCutsAndTerminates)
{
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    store_value("1234567", buffer, 5);
    EXPECT_STREQ(buffer, "12345");
    store_value(std::string_view("ab\0cd", 5), buffer, 5);
    EXPECT_STREQ(buffer, "ab");
    store_value("abc", buffer, 0);
    EXPECT_STREQ(buffer, "");
}

TEST(ParseInt, Forms)
{
    struct {
        const char* text;
        int16_t value;
    } cases[] = {
        {"15", 15}, {"  -7x", -7}, {"\t+12", 12}, {"", 0}, {"abc", 0}, {"-", 0}, {"1 2", 1},
        {"32767", 32767}, {"32768", -32768}, {"65536", 0}, {"70000", 4464}, {"-32769", 32767}, {"007", 7},
        {"99999999999999999999", static_cast<int16_t>(0xFFFF)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_int(c.text), c.value) << c.text;
}

class Values : public FormatArguments {
public:
    Values(std::vector<int16_t> ints, std::vector<std::string> texts) : ints_(ints), texts_(texts) {}
    int16_t next_int() override { return ints_.at(i_++); }
    std::string next_text() override { return texts_.at(t_++); }

private:
    std::vector<int16_t> ints_;
    std::vector<std::string> texts_;
    size_t i_ = 0, t_ = 0;
};

TEST(FormatText, Conversions)
{
    struct {
        const char* format;
        std::vector<int16_t> ints;
        std::vector<std::string> texts;
        std::string out;
    } cases[] = {
        {"menux%c", {'1'}, {}, "menux1"},
        {"menu%c_%c", {'9', 'W'}, {}, "menu9_W"},
        {"\x1b[%d;%dH", {-1, 0}, {}, "\x1b[-1;0H"},
        {"\x1b[%d;%dH", {-32768, 32767}, {}, "\x1b[-32768;32767H"},
        {"%s", {}, {"50% off %d %s"}, "50% off %d %s"},
        {"100%%", {}, {}, "100%"},
        {"%q%", {}, {}, "%q%"},
        {"%c", {0x141}, {}, "A"},
    };
    for (const auto& c : cases) {
        Values values(c.ints, c.texts);
        EXPECT_EQ(format_text(c.format, values), c.out) << c.format;
    }
}

TEST(KeyboardBuffer, HoldsFifteenAndLosesTheRest)
{
    KeyboardBuffer buffer;
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(buffer.store(static_cast<uint8_t>('a' + i), 0));
    EXPECT_FALSE(buffer.store('z', 0));
    ASSERT_EQ(buffer.keys().size(), 15u);
    EXPECT_EQ(buffer.keys().front(), 'a');
    EXPECT_EQ(buffer.keys().back(), 'a' + 14);
}

struct Discard : Output {
    void write(std::string_view) override {}
};

TEST(HostServices, ReadsTheFileOnceAndAnswersFromMemory)
{
    std::string path = ::testing::TempDir() + "lightbar-host-services.cfg";
    std::ofstream(path) << "menus = 3\nmenu1_A = \"" << std::string(40, 'x') << "\"\n";
    Discard out;
    ScriptedKeys keys({});
    HostServices host(out, keys);
    std::string error;
    ASSERT_TRUE(host.open_config(path, error));
    std::ofstream(path) << "menus = 4\n";  // later changes are not seen within the run
    EXPECT_EQ(host.read_config(path, "MENUS", 5), "3");
    EXPECT_EQ(host.read_config(path, "menu1_a", 35), std::string(35, 'x'));
    EXPECT_EQ(host.read_config(path, "missing", 5), "");
    EXPECT_EQ(host.read_config(path + ".none", "menus", 5), "");
    EXPECT_FALSE(host.open_config(path + ".none", error));
    EXPECT_EQ(error, "No such file or directory");
    std::remove(path.c_str());
}

TEST(HostServices, ConsoleKeyGoesToTheHandlerDuringThePoll)
{
    Discard out;
    ScriptedKeys keys({{'a', 0x4800}, {0, 0}});
    HostServices host(out, keys);
    std::vector<int16_t> delivered;
    host.call_hook = [&](const InstalledHook& hook, int16_t key) {
        EXPECT_EQ(hook.data_segment, 0x1234);
        delivered.push_back(key);
        return static_cast<int16_t>(1);
    };
    EXPECT_EQ(host.poll_key(), 'a');  // no handler yet: the console key is dropped
    host.install_hook(6, 77, 0x1234);
    EXPECT_TRUE(delivered.empty());
    ScriptedKeys more({{0, 0x5000}});
    HostServices second(out, more);
    second.call_hook = host.call_hook;
    second.install_hook(6, 77, 0x1234);
    EXPECT_EQ(second.poll_key(), 0);
    EXPECT_EQ(delivered, std::vector<int16_t>{0x5000});
}

}  // namespace
