// Outside text shown by the lightbar binary: file names, names and values
// from a configuration, arguments.  On a terminal every message is one line
// that carries no control byte; an SVG picture is XML whatever the bytes.
#include <gtest/gtest.h>

#include <expat.h>

#include <string>
#include <vector>

#include "fuzz/message_checks.h"
#include "screenmodel/safe_text.h"
#include "tests/faults/binary_run.h"
#include "tests/faults/fault_support.h"

namespace lightbar::faults {
namespace {

// Calls terminal_safe directly, without a child process. The rows fix the escaped forms: ESC
// becomes \e, line ends and tab get their letter, and other refused bytes become \x with two
// upper-case digits, one escape per byte. A backslash passes through undoubled, and valid UTF-8
// outside the C1 range stays as it is.
TEST(TerminalSafeText, EveryByteStringBecomesOneShownLine)
{
    // Literals such as "\x9B" "2J" are split because a hex escape takes every hex digit that
    // follows, so the 2 would join it. The row with a NUL gives its length, 4, since a plain
    // literal would end at the NUL.
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"printable ASCII and backslash", "menu 1 \\ ok", "menu 1 \\ ok"},
        {"escape sequences", "\x1b]0;T\x07\x1b[2J", "\\e]0;T\\x07\\e[2J"},
        {"line ends and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"NUL and DEL", std::string("x\0y\x7f", 4), "x\\x00y\\x7F"},
        {"UTF-8 text", "caf\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80"},
        {"a C1 control as UTF-8 (CSI)", "\xC2\x9B" "2J", "\\xC2\\x9B" "2J"},
        {"a lone C1 byte", "\x9B" "2J", "\\x9B" "2J"},
        {"bytes that are no UTF-8", "\xFF\xFE", "\\xFF\\xFE"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a sequence cut short", "\xE2\x94", "\\xE2\\x94"},
        {"a sequence broken by ASCII", "\xE2" "A", "\\xE2" "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenmodel::terminal_safe(c.bytes), c.shown) << c.name;
}

TEST(TerminalSafeText, XmlCharacters)
{
    // Most rows stand in pairs on either side of a limit, such as 0xD7FF and 0xD800. The rule is
    // narrower than XML 1.0 itself, which permits non-characters like U+FDD0 and U+1FFFE; here
    // they must be refused.
    struct Case {
        char32_t c;
        bool allowed;
    } cases[] = {
        {U'\t', true},   {U'\n', true},   {U'\r', true},   {0x01, false},   {0x1B, false},
        {U' ', true},    {0xD7FF, true},  {0xD800, false}, {0xDFFF, false}, {0xE000, true},
        {0xFDCF, true},  {0xFDD0, false}, {0xFDEF, false}, {0xFDF0, true},  {0xFFFD, true},
        {0xFFFE, false}, {0xFFFF, false}, {0x10000, true}, {0x1FFFE, false}, {0x10FFFD, true},
        {0x10FFFF, false}, {0x110000, false},
    };
    // The cast gives the stream a plain number, so a failing row is named by its code point in
    // hex, for instance fffe.
    for (const Case& c : cases)
        EXPECT_EQ(screenmodel::xml_character(c.c), c.allowed) << std::hex << static_cast<uint32_t>(c.c);
}

// The rule fuzz_messages holds every message to, on bytes whose answer is known.
TEST(TerminalSafeText, TheFuzzRuleKnowsWhatATerminalShows)
{
    // The lines here are finished output, not text still to be escaped. A backslash followed by
    // x1B is therefore shown, while a real ESC or a raw tab is not. C2 9B and C2 A0 lie on
    // opposite sides of the end of the C1 controls.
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
    // The line is escaped in the failure message too, so a failing row cannot send its control
    // bytes to the tester's terminal.
    for (const Case& c : cases)
        EXPECT_EQ(fuzz::terminal_shows(c.line), c.shown) << screenmodel::terminal_safe(c.line);
}

// --------------------------------------------------------------- messages

TEST(BinaryFaults, MessagesShowOutsideTextOnOneSafeLine)
{
    ScratchDir dir;
    std::string d = dir.path();
    std::string hostile = dir.file("hostile.cfg", menu_config +
                                                      "\x1b]0;PWNED\x07\x1b[31mred = 1\n" +
                                                      std::string("re\0d = 2\n", 9) +
                                                      "foretag = 1\x1b[2J5\n");
    std::string named = dir.file("\x1b[2Jx.cfg", menu_config + "\xC2\x9Bzz = 1\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Warnings alone leave the status at 0. A bad argument or a configuration that cannot be
        // opened gives 2, and an SVG file that cannot be created gives 1.
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"check: names and values with control bytes and a NUL", {"check", hostile}, 0,
         hostile + ":13: warning: unknown name \\e]0;PWNED\\x07\\e[31mred: no key of that name is read\n" +
             hostile + ":14: warning: unknown name re\\x00d: no key of that name is read\n" +
             hostile + ":15: warning: foretag is given again: the value on line 1 counts and this one is ignored\n" +
             "0 errors, 3 warnings\n",
         ""},
        {"check: a file name with ESC, a name with a C1 control", {"check", named}, 0,
         d + "/\\e[2Jx.cfg:13: warning: unknown name \\xC2\\x9Bzz: no key of that name is read\n"
             "0 errors, 1 warning\n",
         ""},
        {"run: a missing file whose name clears the screen", {"run", d + "/x\x1b]2;T\x07\x1b[2J.cfg"}, 2, "",
         "lightbar: " + d + "/x\\e]2;T\\x07\\e[2J.cfg: No such file or directory\n"},
        {"run: a missing file whose name holds a line end", {"run", d + "/no\nsuch"}, 2, "",
         "lightbar: " + d + "/no\\nsuch: No such file or directory\n"},
        {"check: a missing file with a DEL", {"check", d + "/a\x7f.cfg"}, 2, "",
         "lightbar: " + d + "/a\\x7F.cfg: No such file or directory\n"},
        {"preview --svg into a missing directory", {"preview", named, "--svg", d + "/none/\x1b[2J.svg"}, 1, "",
         "lightbar: " + d + "/none/\\e[2J.svg: No such file or directory\n"},
        {"an option value", {"run", "--charset", "\x1b[2J", hostile}, 2, "",
         "lightbar: --charset: \\e[2J not in {raw,cp437}\nTry 'lightbar --help' for more information.\n"},
        {"an unknown command", {"foo", hostile}, 2, "",
         "lightbar: unknown command 'foo'; the commands are run, menu, check, preview, edit, serve\n"
         "Try 'lightbar --help' for more information.\n"},
        {"an unknown command that clears the screen", {"\x1b[2J"}, 2, "",
         "lightbar: unknown command '\\e[2J'; the commands are run, menu, check, preview, edit, serve\n"
         "Try 'lightbar --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        ChildResult run = run_lightbar(c.arguments, input("B"));
        // A child that did not exit by itself has no meaningful status, so this ends the whole
        // test, later rows included. The checks below let the loop go on.
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

// --------------------------------------------------------------- SVG

// An SVG document as expat reads it: whether it is well-formed, and the
// character data of its <title> and of each run of <text> elements (one a
// cell) grouped under one fill.
struct Parsed {
    bool well_formed = false;
    std::string error;
    std::string title;
    std::vector<std::string> texts;
    // Where character data goes at the moment: the title, the last entry of texts, or null between
    // elements, which drops the white space there. It points into this same object and is used
    // only while parsing.
    std::string* into = nullptr;
};

// The handlers are lambdas without captures, as expat takes plain function pointers, so they reach
// the result through the user data pointer.
Parsed parse_svg(const std::string& document)
{
    Parsed parsed;
    // Naming the encoding overrides whatever the document declares, so bytes that are not UTF-8
    // make the parse fail.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &parsed);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* p = static_cast<Parsed*>(data);
            std::string element = name;
            if (element == "title") {
                p->into = &p->title;
            } else if (element == "g" && attributes[0] && std::string(attributes[0]) == "fill") {
                // Expat passes attributes as name and value in turn, ended by null, so only the
                // first name is looked at: fill must come first in the tag for a new run to start.
                p->texts.emplace_back();
            } else if (element == "text" && !p->texts.empty()) {
                // Cells of one group share a string, so X, U+FFFD and Y in three elements read
                // back as one text. A <text> before any such group is left out.
                p->into = &p->texts.back();
            }
        },
        [](void* data, const XML_Char*) { static_cast<Parsed*>(data)->into = nullptr; });
    // Expat may hand over one text in several pieces, for example around an entity such as &lt;,
    // and without a closing NUL. Hence the append with an explicit length.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto* p = static_cast<Parsed*>(data);
        if (p->into)
            p->into->append(text, static_cast<size_t>(length));
    });
    // The final 1 says that no more data follows, so a document cut off before its last end tag
    // counts as an error.
    parsed.well_formed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    // The error code and line belong to the parser and must be read before it is freed.
    if (!parsed.well_formed)
        parsed.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return parsed;
}

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(BinaryFaults, SvgIsXmlWhateverTheBytes)
{
    ScratchDir dir;
    // The item is written in quotes, and escapes such as \xF4 reach the file as backslash text for
    // the program to decode.
    auto menu = [](const std::string& item) {
        return "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\n"
               "menu1items=1\nmenu1_A=\"" + item + "\"\nkey1_A=A\n";
    };
    // F4 90 80 80 yields one replacement character for the whole sequence, while FF FE yields two.
    // Under cp437 the bytes C4 and B3 become U+2500 and U+2502. In the title, control characters
    // of the file name turn into spaces.
    struct Case {
        const char* name;
        std::string file;  // the configuration's file name
        std::string item;  // the item's text, as written in the file
        std::string charset;
        std::string title;
        std::vector<std::string> texts;
    } cases[] = {
        {"a sequence past U+10FFFF", "a.cfg", "X\\xF4\\x90\\x80\\x80Y", "raw", "lightbar preview of a.cfg",
         {"X" + replacement + "Y"}},
        {"bytes that are no UTF-8", "b.cfg", "X\\xFF\\xFEY", "raw", "lightbar preview of b.cfg",
         {"X" + replacement + replacement + "Y"}},
        {"non-characters U+FFFE and U+FDD0", "c.cfg", "X\\xEF\\xBF\\xBE\\xEF\\xB7\\x90Y", "raw",
         "lightbar preview of c.cfg", {"X" + replacement + replacement + "Y"}},
        {"XML's own characters", "d.cfg", "<&>'\\\"", "raw", "lightbar preview of d.cfg", {"<&>'\""}},
        {"code page 437", "e.cfg", "\\xC4\\xB3", "cp437", "lightbar preview of e.cfg", {"\xE2\x94\x80\xE2\x94\x82"}},
        {"a file name that is no UTF-8, with controls", "f\xFF\x01<\x1b.cfg", "Y", "raw",
         "lightbar preview of f" + replacement + " < .cfg", {"Y"}},
    };
    for (const Case& c : cases) {
        std::string config = dir.file(c.file, menu(c.item));
        // Every row writes to the same path, over the picture before it. As each title carries its
        // own file name, a picture left from an earlier row would fail the title check.
        std::string svg = dir.path() + "/picture.svg";
        ChildResult run = run_lightbar({"preview", config, "--charset", c.charset, "--svg", svg});
        ASSERT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.status, EXIT_HANDED_BACK) << c.name << ": " << run.err;
        Parsed parsed = parse_svg(read_file(svg));
        EXPECT_TRUE(parsed.well_formed) << c.name << ": " << parsed.error;
        EXPECT_EQ(parsed.title, c.title) << c.name;
        // Comparing the whole vector also demands that the picture holds exactly one run of text.
        EXPECT_EQ(parsed.texts, c.texts) << c.name;
    }
}

}  // namespace
}  // namespace lightbar::faults
