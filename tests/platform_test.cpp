// The host's side: configuration syntax, numbers, formatting, keyboard buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <fstream>

#include "menu/menu_table.h"
#include "platform/config_reader.h"
#include "platform/host_services.h"
#include "platform/linked_plugin.h"
#include "platform/scripted_keys.h"
#include "platform/text_format.h"
#include "tests/support/scratch_dir.h"

using namespace lightbar;

namespace {

// Each case parses its text into a fresh ConfigFile, so no entry carries over from the case
// before, and then looks up one name. The table fixes the edge rules: the first of two entries
// with one name wins, blanks around a bare value go while blanks inside quotes stay, and a quote
// left open still yields its text.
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
        // A comment line is no entry, whatever it holds.
        {"; a = 1\n", "; a", nullptr},
        {"# a = 1\n", "# a", nullptr},
        {"  ;a = 1\n", ";a", nullptr},
        {"\n\n   \na=5", "a", "5"},
        {"a 1\n", "a", nullptr},
        {"= 1\n", "", nullptr},
        {"ab = 1\n", "a", nullptr},
        {"a = \"open\n", "a", "open"},
        // Letters match in either case, and only letters.
        {"abcdefghIJKLMNOPq = 2\n", "ABCDEFGHijklmnopQ", "2"},
        {"abcdefghij = 1\nabcdefghik = 2\n", "abcdefghik", "2"},
        {"a@b = 1\n", "a`b", nullptr},
        {"a[b = 1\n", "a{b", nullptr},
        {"x\xC4 = 1\n", "x\xE4", nullptr},
    };
    for (const auto& c : cases) {
        ConfigFile file;
        file.parse(c.text);
        const ConfigEntry* entry = file.find(c.name);
        // A null value has to be dealt with before the comparison below, since a std::string must
        // not be compared with a null pointer. The continue also keeps a null entry from being
        // dereferenced.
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

// Numbers keep only their low 16 bits, read as signed: 70000 - 65536 = 4464, and 99999 - 65536 =
// 34463, which reads as -31073. Twenty nines are 10^20 - 1, and 10^20 is a multiple of 65536, so
// the result is -1. Blanks may stand before the sign but not after it, so "- 3" gives 0, as does
// text without a leading number.
TEST(ParseInt, Forms)
{
    struct {
        const char* text;
        int16_t value;
    } cases[] = {
        {"15", 15}, {"  -7x", -7}, {"\t+12", 12}, {"", 0}, {"abc", 0}, {"-", 0}, {"1 2", 1},
        {"32767", 32767}, {"32768", -32768}, {"65536", 0}, {"70000", 4464}, {"-32769", 32767}, {"007", 7},
        {"99999999999999999999", static_cast<int16_t>(0xFFFF)},
        {"65535", -1}, {"99999", -31073}, {"- 3", 0}, {"--1", 0}, {" + 4", 0}, {"\xC8", 0}, {"0", 0},
        {"12\x00" "34", 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_int(c.text), c.value) << c.text;
        // The same engine on a zero-terminated text, as LBHOST reads one in far memory.
        EXPECT_EQ(text_engine::parse_int(text_engine::ZeroText{c.text}), c.value) << c.text;
    }
}

// How much of a text the number service takes, and whether the number
// written fits in 16 bits: what a check of a value needs to know.
TEST(Numbers, ScanSaysWhatWasTakenAndWhetherItWrapped)
{
    // digits counts the digit characters, leading zeros included, and end is the offset just past
    // what was taken. For " +0042 x" that is 4 digits and end 6: one blank, the sign and four
    // digits. A lone "-" is taken as a sign, so end is 1 with no digits. The range is not
    // symmetric: -32768 fits, 32768 wraps.
    struct {
        const char* text;
        size_t digits, end;
        bool wrapped;
    } cases[] = {
        {"32767", 5, 5, false}, {"32768", 5, 5, true},   {"-32768", 5, 6, false}, {"-32769", 5, 6, true},
        {" +0042 x", 4, 6, false}, {"99999999999999999999", 20, 20, true}, {"x1", 0, 0, false}, {"-", 0, 1, false},
    };
    for (const auto& c : cases) {
        text_engine::IntScan scan = text_engine::scan_int(text_engine::ZeroText{c.text});
        EXPECT_EQ(scan.digits, c.digits) << c.text;
        EXPECT_EQ(scan.end, c.end) << c.text;
        EXPECT_EQ(scan.wrapped, c.wrapped) << c.text;
        EXPECT_EQ(scan.value, parse_int(c.text)) << c.text;
    }
}

// Hands out prepared values in order, as the arguments of a format. A format that asks for more
// than it was given makes at() throw, which fails the test instead of reading past the end.
class Values : public FormatArguments {
public:
    Values(std::vector<int16_t> ints, std::vector<std::string> texts) : ints_(ints), texts_(texts) {}
    int16_t next_int() override { return ints_.at(i_++); }
    std::string next_text() override { return texts_.at(t_++); }

private:
    std::vector<int16_t> ints_;
    std::vector<std::string> texts_;
    // Numbers and texts are counted separately, so a case lists each kind in its own order,
    // however the conversions mix them.
    size_t i_ = 0, t_ = 0;
};

// %c writes only the low byte of its value: 0x141 comes out as 0x41, "A". An unknown conversion
// such as %q, or a % at the very end, is copied as it stands and takes no value. Text put in by %s
// is not scanned again, so a "%d" inside it stays literal.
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
        {"\x1b[1;37m", {}, {}, "\x1b[1;37m"},
        {"%s", {}, {"Item 1A"}, "Item 1A"},
        {"%d|%d|%d", {-32768, 0, 32767}, {}, "-32768|0|32767"},
        {"%d%d", {-7, 10}, {}, "-710"},
        {"%c", {0x1C8}, {}, "\xC8"},
        {"%c.", {0}, {}, std::string("\0.", 2)},  // a zero byte is still a byte
        {"100%% %x %", {}, {}, "100% %x %"},
        {"%", {}, {}, "%"},
        {"%s|%s", {}, {"", "b"}, "|b"},
        {"", {}, {}, ""},
    };
    // It has no base class: the engine accepts it by the names of its two members. The texts it
    // returns point into the strings of the case, which outlive the call.
    struct Plain {  // the values as LBHOST takes them off the stack
        const std::vector<int16_t>& ints;
        const std::vector<std::string>& texts;
        size_t i = 0, t = 0;
        int16_t next_int() { return ints.at(i++); }
        text_engine::ZeroText next_text() { return {texts.at(t++).c_str()}; }
    };
    // Every case runs twice, through the FormatArguments interface and directly through the
    // engine, and both must give the same bytes. The counters of Plain can be read afterwards,
    // which shows values left untaken as well.
    for (const auto& c : cases) {
        Values values(c.ints, c.texts);
        EXPECT_EQ(format_text(c.format, values), c.out) << c.format;
        std::string out;
        StringSink sink{out};
        Plain plain{c.ints, c.texts};
        text_engine::format_text(text_engine::ZeroText{c.format}, plain, sink);
        EXPECT_EQ(out, c.out) << c.format;
        EXPECT_EQ(plain.i, c.ints.size()) << c.format;  // every value taken, none more
        EXPECT_EQ(plain.t, c.texts.size()) << c.format;
    }
}

TEST(KeyboardBuffer, HoldsFifteenAndLosesTheRest)
{
    KeyboardBuffer buffer;
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(buffer.store(static_cast<uint8_t>('a' + i), 0));
    // The sixteenth key is refused and displaces nothing: the buffer still runs from the first
    // key, 'a', to the fifteenth, 'a' + 14. With scan code 0 a stored key equals its plain
    // character.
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
    lightbar::testing::TempFile file("menus = 3\nmenu1_A = \"" + std::string(40, 'x') + "\"\n");
    const std::string& path = file.path();
    Discard out;
    ScriptedKeys keys({});
    HostServices host(out, keys);
    std::string error;
    ASSERT_TRUE(host.open_config(path, error));
    // The temporary stream closes at the end of this statement, so the new content is on disk
    // before the reads that follow. They must still answer 3.
    std::ofstream(path) << "menus = 4\n";  // later changes are not seen within the run
    EXPECT_EQ(host.read_config(path, "MENUS", 5), "3");
    // The last argument limits the length: 40 bytes are configured and 35 come back. A missing
    // name, or a path that was not opened, answers with an empty text.
    EXPECT_EQ(host.read_config(path, "menu1_a", 35), std::string(35, 'x'));
    EXPECT_EQ(host.read_config(path, "missing", 5), "");
    EXPECT_EQ(host.read_config(path + ".none", "menus", 5), "");
    EXPECT_FALSE(host.open_config(path + ".none", error));
    EXPECT_EQ(error, "No such file or directory");
}

// A configuration handed over as bytes is read exactly as a file of the
// same bytes: the plug-in's reads, what it draws and the key it hands back.
TEST(HostServices, ConfigurationFromBytesIsReadAsAFileOfThem)
{
    // The text mixes line ends, letter case, quoting and an escape, and repeats menus at the end,
    // where the first value counts. Both ways of opening must treat all of these alike.
    const std::string text = "menus = 1\r\nmenu1items = 2\nMENU1_A = \"  Open\\x21 \"\nkey1_A = o\n"
                             "menu1_B = Quit\nkey1_B = q\nmenus = 7\n";
    lightbar::testing::TempFile config(text);
    const std::string& path = config.path();
    struct Run {
        std::string screen;
        std::vector<ServiceCall> calls;
        std::vector<uint16_t> keys;
    };
    struct Keep : Output {
        std::string& kept;
        explicit Keep(std::string& k) : kept(k) {}
        void write(std::string_view bytes) override { kept.append(bytes); }
    };
    // Plays the same two keys, down and Enter, on a new host, so the second item is chosen and its
    // hotkey q handed back. Only the way the configuration is opened differs between runs.
    auto run = [&](const std::string& name, bool from_bytes) {
        Run result;
        Keep out(result.screen);
        ScriptedKeys keys(typed("2\r"));
        HostServices host(out, keys);
        std::string error;
        EXPECT_TRUE(from_bytes ? host.open_config_bytes(name, text, error) : host.open_config(name, error)) << error;
        host.record_calls(&result.calls);
        // Plug-in data lasts from run to run within the process. Without the reset, the second run
        // would start from what the first left, and the two could differ for that reason alone.
        reset_plugin_state();
        // The argument vector needs writable characters, so the name is copied into a string that
        // lives until run_plugin returns.
        std::string argument = name;
        char program[] = "lightbar";
        char* argv[] = {program, argument.data(), nullptr};
        EXPECT_EQ(run_plugin(host, 2, argv), RunEnd::returned);
        result.keys = host.keyboard().keys();
        return result;
    };
    Run file = run(path, false);
    Run bytes = run("no/such/file.cfg", true);  // the name is only a name: nothing is opened
    EXPECT_EQ(bytes.keys, std::vector<uint16_t>{'q'});
    EXPECT_EQ(bytes.screen, file.screen);
    ASSERT_EQ(bytes.calls.size(), file.calls.size());
    EXPECT_EQ(bytes.calls, file.calls);
    // The record carries the key as the plug-in asked for it, not as the file spells it (MENU1_A).
    // The value is already decoded: the quoted blanks are kept and \x21 has become "!".
    ServiceCall open = ServiceCall::of(ServiceKind::read_config, "menu1_A", "  Open! ", ITEM_TEXT_MOST);
    EXPECT_NE(std::find(bytes.calls.begin(), bytes.calls.end(), open), bytes.calls.end());
}

// The length bound applies to a line, not to the whole text: the first case is longer in total
// than the second, yet it is accepted because its longest line is exactly 1 MiB. One byte more in
// a line is refused.
TEST(HostServices, ConfigurationPastTheReadersBoundsIsRefused)
{
    Discard out;
    ScriptedKeys keys({});
    HostServices host(out, keys);
    struct {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"1 MiB line", std::string(1 << 20, 'x') + "\nmenus=1\n", false},
        {"1 MiB and one byte without a line end", std::string((1 << 20) + 1, 'x'), true},
        {"more entries than the reader holds", [] {
             std::string many;
             // The <= writes one entry more than MAX_ENTRIES. All share one name, so repeated
             // entries count towards the bound too.
             for (size_t i = 0; i <= ConfigFile::MAX_ENTRIES; ++i)
                 many += "k=1\n";
             return many;
         }(), true},
    };
    for (const auto& c : cases) {
        // Presetting the text shows that a successful open leaves error untouched.
        std::string error = "unset";
        EXPECT_EQ(host.open_config_bytes(c.name, c.bytes, error), !c.refused) << c.name;
        EXPECT_EQ(error, c.refused ? "file too large" : "unset") << c.name;
    }
}

// A number service call on the value a read just handed back names that
// read's key; on any other text, or on the same value a second time, none.
TEST(HostServices, NumberCallNamesTheReadWhoseValueItTook)
{
    Discard out;
    ScriptedKeys keys({});
    HostServices host(out, keys);
    std::string error;
    ASSERT_TRUE(host.open_config_bytes("m.cfg", "a = 12\nb = x\n", error));
    std::vector<ServiceCall> calls;
    host.record_calls(&calls);
    char buffer[8];
    // The calls run in pairs of a read and a number call, apart from the repeat on the same
    // buffer. The last pair shows that an empty answer counts as a value as well: parsing "" after
    // the read of "missing" names that key.
    host.read_config_into("m.cfg", "a", buffer, 5);
    host.parse_int(buffer);
    host.parse_int(buffer);
    host.read_config("m.cfg", "b", 5);
    host.parse_int("7");
    host.read_config("m.cfg", "missing", 5);
    host.parse_int("");
    auto call = [](auto... fields) { return ServiceCall::of(fields...); };
    // In a read record the two texts are key and value, and the number is the length limit. In a
    // parse_int record they are the text parsed and the key it came from, empty if none, with the
    // result last.
    std::vector<ServiceCall> expected = {
        call(ServiceKind::read_config, "a", "12", 5, 0),      call(ServiceKind::parse_int, "12", "a", 0, 12),
        call(ServiceKind::parse_int, "12", "", 0, 12),        call(ServiceKind::read_config, "b", "x", 5, 0),
        call(ServiceKind::parse_int, "7", "", 0, 7),          call(ServiceKind::read_config, "missing", "", 5, 0),
        call(ServiceKind::parse_int, "", "missing", 0, 0),
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(describe(calls[1]), "parse_int \"12\" of a -> 12");
}

// Each service call is one typed record (a run of empty polls one record
// that counts them); the text log is the same records written for people.
TEST(HostServices, RecordsEveryCallAsDataAndAsText)
{
    std::string screen;
    struct Keep : Output {
        std::string& kept;
        explicit Keep(std::string& k) : kept(k) {}
        void write(std::string_view bytes) override { kept.append(bytes); }
    } out(screen);
    // Six steps for the six polls below. The fifth holds a console key and no character, so that
    // poll calls the handler and still finds nothing.
    ScriptedKeys keys({{0, 0}, {0, 0}, {0, 0}, {'a', 0}, {0, 0x4800}, {0, 0}}, 0);
    HostServices host(out, keys);
    host.call_hook = [](const InstalledHook&, int16_t) { return static_cast<int16_t>(1); };
    std::string error;
    ASSERT_TRUE(host.open_config_bytes("m.cfg", "key = \"va\\x1blue\"\n", error));
    std::vector<ServiceCall> calls;
    std::vector<std::string> log;
    host.record_calls(&calls);
    host.record_calls(&log);

    host.install_hook(6, 1, 2);
    EXPECT_EQ(host.parse_int(" 42x"), 42);
    // The limit counts decoded bytes: the escape \x1b is one byte, so three bytes are "v", "a" and
    // ESC.
    EXPECT_EQ(host.read_config("m.cfg", "KEY", 3), "va\x1b");
    char buffer[8];
    host.read_config_into("m.cfg", "nothing", buffer, 5);
    EXPECT_STREQ(buffer, "");
    for (int i = 0; i < 6; ++i)
        host.poll_key();
    Values values({7}, {"x%d"});
    host.print("[%s|%d]", values);
    // The assignment replaces the used-up values and sets both counters back to 0, and its result
    // is the lvalue that the call needs.
    host.format_into(buffer, "k%c", values = Values({'9'}, {}));
    EXPECT_STREQ(buffer, "k9");
    for (int i = 0; i < 16; ++i)
        host.store_keystroke('\r', 0x1C);

    auto call = [](auto... fields) { return ServiceCall::of(fields...); };
    // The console record comes before the record of its own poll, because the handler runs during
    // the poll. It also ends the earlier run of empty polls, so the fifth poll is counted with the
    // sixth, as 2.
    std::vector<ServiceCall> expected = {
        call(ServiceKind::install_hook, "", "", 6, 0),
        call(ServiceKind::parse_int, " 42x", "", 0, 42),
        call(ServiceKind::read_config, "KEY", "va\x1b", 3, 0),
        call(ServiceKind::read_config, "nothing", "", 5, 0),
        call(ServiceKind::poll, "", "", 0, 0, 3),
        call(ServiceKind::poll, "", "", 0, 'a'),
        call(ServiceKind::console, "", "", 0x4800, 1),
        call(ServiceKind::poll, "", "", 0, 0, 2),
        call(ServiceKind::print, "[x%d|7]", "", 0, 0),
        call(ServiceKind::format, "k9", "", 0, 0),
    };
    // A keystroke is scan code << 8 | character, here 0x1C and 0x0D. The result is 1 for the
    // fifteen that fit and 0 for the sixteenth, which the text log calls lost.
    for (int i = 0; i < 15; ++i)
        expected.push_back(call(ServiceKind::keystroke, "", "", 0x1C0D, 1));
    expected.push_back(call(ServiceKind::keystroke, "", "", 0x1C0D, 0));
    EXPECT_EQ(calls, expected);
    std::vector<std::string> texts = {
        "install_hook 6",
        "parse_int \" 42x\" -> 42",
        "read_config \"KEY\" 3 -> \"va\\x1B\"",
        "read_config \"nothing\" 5 -> \"\"",
        "poll 0 x3",
        "poll 97",
        "console 0x4800 -> 1",
        "poll 0 x2",
        "print \"[x%d|7]\"",
        "format \"k9\"",
    };
    for (int i = 0; i < 15; ++i)
        texts.push_back("keystroke 0x1C0D");
    texts.push_back("keystroke 0x1C0D lost");
    EXPECT_EQ(log, texts);
    // Only print reaches the output; the text made by format_into stays in the caller's buffer.
    EXPECT_EQ(screen, "[x%d|7]");
}

// print keeps one buffer from call to call: a short text after a long one
// sends only its own bytes.
TEST(HostServices, EachPrintSendsExactlyItsOwnBytes)
{
    std::vector<std::string> writes;
    struct Each : Output {
        std::vector<std::string>& seen;
        explicit Each(std::vector<std::string>& s) : seen(s) {}
        void write(std::string_view bytes) override { seen.emplace_back(bytes); }
    } out(writes);
    ScriptedKeys keys({});
    HostServices host(out, keys);
    const std::string long_text(300, 'L');
    Values first({}, {long_text}), second({}, {"ab"}), third({}, {});
    host.print("<%s>", first);
    host.print("%s", second);
    host.print("", third);
    host.print("\x1b[0;30m", third);
    // One write for each print, the empty text included: 302, 2, 0 and 7 bytes.
    EXPECT_EQ(writes, (std::vector<std::string>{"<" + long_text + ">", "ab", "", "\x1b[0;30m"}));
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
    // Installing a handler does not deliver the key dropped earlier: console keys are not kept for
    // later.
    EXPECT_TRUE(delivered.empty());
    ScriptedKeys more({{0, 0x5000}});
    HostServices second(out, more);
    // The copied handler still refers to the same delivered vector, so a key from the second host
    // lands there too.
    second.call_hook = host.call_hook;
    second.install_hook(6, 77, 0x1234);
    // The console key goes to the handler alone; the poll itself reports no key.
    EXPECT_EQ(second.poll_key(), 0);
    EXPECT_EQ(delivered, std::vector<int16_t>{0x5000});
}

}  // namespace
