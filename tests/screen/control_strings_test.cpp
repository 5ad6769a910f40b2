// Commands, strings and reports in other encodings than ESC's: in the art
// behind the menu (8-bit forms warned of in raw, their UTF-8 forms refused)
// and in the menu texts (refused by a run for a caller, warned of by check,
// sent by a run on the sysop's own terminal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

// Feeds terminal commands, spelt with ESC, as single 8-bit bytes or in UTF-8, to the lightbar
// binary and holds its commands to one policy. The first test puts them in background art and
// compares preview in raw, preview in cp437 and check. The second puts them in a menu text and
// compares check, a telnet run and a run on the local terminal. The expected messages are built
// from the shared pieces below, so a change of wording is made once for both tests.
const std::string ONLY_ART = "art may hold only colours, cursor moves, erases and cursor save/restore";
// Ends each refusal of a menu text, as ONLY_ART ends those of art.
const std::string ONLY_TEXT = "a menu text may hold only colours, cursor moves, erases and cursor save/restore";
// The singular form, for a message that lists one byte; CONTROLS is for two or more.
const std::string ONE_CONTROL =
    " is a control to terminals that take 8-bit controls, which would act on it instead of drawing it; "
    "--charset cp437 draws it as a glyph for every terminal";
const std::string CONTROLS =
    " are controls to terminals that take 8-bit controls, which would act on them instead of drawing them; "
    "--charset cp437 draws them as glyphs for every terminal";
// Follows "are U+009D". UTF-8 writes U+0080 to U+009F as 0xC2 and then a byte 0x80 to 0x9F, so
// U+009D is the pair 0xC2 0x9D.
const std::string C1_IN_UTF8 = ", a C1 control to terminals reading UTF-8 (it could start a command or a report): ";

// The raw forms are drawn with a warning, the UTF-8 form is refused in both charsets, and check
// must agree with preview on each.
TEST(ControlStrings, ArtIn8BitAndUtf8FormsByPreviewAndCheck)
{
    TempFile config(TWO_MENUS);
    // The output without art is the yardstick: with art, preview must print the art's bytes and
    // then exactly this.
    ChildResult bare = run_command({BINARY, "preview", config.path()});
    ASSERT_EQ(bare.status, 0);
    struct Case {
        const char* name;
        std::string art;
        bool refused;
        // Empty when the art must pass without a word.
        std::string message;  // the art's warning or error, after "FILE: "
    };
    // Literals are split after a hex escape because it would swallow a following digit: "\x9d0" is
    // one escape. In the first row 0x9D is at offset 0, "0;pwned" fills 1 to 7, and 0x9C is at 8.
    // The last row's bytes all lie above 0x9F and so are letters, not controls.
    const Case cases[] = {
        {"8-bit window title", "\x9d" "0;pwned\x9c", false, "offsets 0, 8: bytes 0x9D, 0x9C" + CONTROLS},
        {"8-bit report request", "\x9b" "6n", false, "offset 0: byte 0x9B" + ONE_CONTROL},
        {"8-bit device control string", "\x90$qm\x9c", false, "offsets 0, 4: bytes 0x90, 0x9C" + CONTROLS},
        {"8-bit clipboard write", "\x9d" "52;c;cHduZWQ=\x9c", false, "offsets 0, 14: bytes 0x9D, 0x9C" + CONTROLS},
        {"UTF-8 window title", "\xc2\x9d" "0;pwned\xc2\x9c", true,
         "offset 0: bytes 0xC2 0x9D are U+009D" + C1_IN_UTF8 + ONLY_ART},
        {"code page 437 letters alone", "\xc9\xcd\xbb", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile art(c.art, ".ans");
        const std::string line = c.message.empty() ? "" : art.path() + ": " + c.message;

        ChildResult raw = run_command({BINARY, "preview", config.path(), "--background", art.path()});
        EXPECT_EQ(raw.status, c.refused ? 2 : 0);
        // A refusal is "lightbar: PATH: MESSAGE"; a warning has "warning: " between the path and
        // the message.
        EXPECT_EQ(raw.err, line.empty() ? "" : "lightbar: " + (c.refused ? line : art.path() + ": warning: " + c.message) + "\n");
        // Refused art leaves standard output empty, so not even the menu is drawn. Art with a
        // warning goes out unchanged.
        EXPECT_EQ(raw.out, c.refused ? "" : c.art + bare.out);

        // In cp437 no byte 0x80-0x9F reaches the terminal: nothing to warn of.
        ChildResult cp437 =
            run_command({BINARY, "preview", config.path(), "--background", art.path(), "--charset", "cp437"});
        // The charset does not rescue the UTF-8 form: it is refused with the same message as in
        // raw.
        EXPECT_EQ(cp437.status, c.refused ? 2 : 0);
        EXPECT_EQ(cp437.err, c.refused ? "lightbar: " + line + "\n" : "");

        ChildResult check = run_command({BINARY, "check", config.path(), "--background", art.path()});
        // Check reports refused art as an error it found, so its status is 1 where preview's is 2.
        EXPECT_EQ(check.status, c.refused ? 1 : 0);
        EXPECT_EQ(check.err, "");
        if (line.empty())
            EXPECT_EQ(check.out, "0 errors, 0 warnings\n");
        else if (c.refused)
            EXPECT_EQ(check.out, art.path() + ": error: " + c.message + "\n1 error, 0 warnings\n");
        else
            EXPECT_EQ(check.out, art.path() + ": warning: " + c.message + "\n0 errors, 1 warning\n");
    }
}

// "after 0.1 seconds" as "after T seconds".
std::string timeless(std::string err)
{
    // The last ", " is wanted because the messages have commas of their own. "failed, 0.1 s"
    // becomes "failed, T s".
    size_t at = err.rfind(", ");
    size_t end = err.find(" s\n", at == std::string::npos ? err.size() : at);
    // Text without such an ending comes back unchanged and shows up as it is in the failed
    // comparison.
    if (at != std::string::npos && end != std::string::npos)
        err.replace(at + 2, end - at - 2, "T");
    return err;
}

// Each row goes through check, a telnet run and a local run, so the three cannot drift apart on
// the same text.
TEST(ControlStrings, MenuTextsWarnedOfByCheckRefusedForCallersSentHere)
{
    struct Case {
        const char* name;
        // Still has the file's quotes and escapes: "\e" stands for ESC and a doubled backslash for
        // one. The field sent must be the same text after these are resolved.
        std::string text;     // of menu 1's one item, as written in the file
        std::string sent;     // its bytes, as a run sends them
        // Also decides which outcome the telnet run must have, through refused below.
        std::string problem;  // what refuses it for callers, after "menu1_A: "; "" for none
        std::string warning;  // check's, after "FILE:10: warning: "
    };
    // Only check adds this; the refusal a caller's run prints does without it.
    const std::string for_callers = "; runs for callers (serve, run --telnet, --door32) refuse it";
    // "Alpha" fills offsets 0 to 4, so whatever follows it starts at 5.
    const std::string title = "offset 5: \"\\e]\" starts an operating system command (it could retitle the terminal): " +
                              ONLY_TEXT;
    const std::string dcs = "offset 5: \"\\eP\" starts a device control string (it could query or reprogram the "
                            "terminal): " + ONLY_TEXT;
    // Opens with the closing quote, because the two messages that use it differ only in the quoted
    // sequence before it.
    const std::string starts_string = "\" starts a string the terminal may act on (an application command, a private "
                               "message): " + ONLY_TEXT;
    const std::string report = "offset 5: \"\\e[6n\" is not allowed: " + ONLY_TEXT;
    const std::string utf8 = "offset 5: bytes 0xC2 0x9D are U+009D" + C1_IN_UTF8 + ONLY_TEXT;
    const std::string apc = "offset 5: \"\\e_" + starts_string, pm = "offset 5: \"\\e^" + starts_string;
    // In the 8-bit row 0x9D is at 5, "0;pwned" fills 6 to 12 and 0x9C is at 13. The last two rows
    // have no problem: they are sent to callers although check warns of them.
    const Case cases[] = {
        {"window title", "\"Alpha\\e]0;pwned\\e\\\\\"", "Alpha\x1b]0;pwned\x1b\\", title,
         "menu1_A: " + title + for_callers},
        {"clipboard write", "\"Alpha\\e]52;c;cHduZWQ=\\e\\\\\"", "Alpha\x1b]52;c;cHduZWQ=\x1b\\", title,
         "menu1_A: " + title + for_callers},
        {"device control string", "\"Alpha\\eP$qm\\e\\\\\"", "Alpha\x1bP$qm\x1b\\", dcs, "menu1_A: " + dcs + for_callers},
        {"application command", "\"Alpha\\e_cmd\\e\\\\\"", "Alpha\x1b_cmd\x1b\\", apc, "menu1_A: " + apc + for_callers},
        {"private message", "\"Alpha\\e^msg\\e\\\\\"", "Alpha\x1b^msg\x1b\\", pm, "menu1_A: " + pm + for_callers},
        {"cursor report request", "\"Alpha\\e[6n\"", "Alpha\x1b[6n", report, "menu1_A: " + report + for_callers},
        {"UTF-8 window title", "Alpha\xc2\x9d" "0;pwned\xc2\x9c", "Alpha\xc2\x9d" "0;pwned\xc2\x9c", utf8,
         "menu1_A: " + utf8 + for_callers},
        // Sent to callers, with a warning.
        {"8-bit window title", "Alpha\x9d" "0;pwned\x9c", "Alpha\x9d" "0;pwned\x9c", "",
         "menu1_A: offsets 5, 13: bytes 0x9D, 0x9C" + CONTROLS},
        {"colours are drawing", "\"\\e[1;33mAlpha\\e[0m\"", "\x1b[1;33mAlpha\x1b[0m", "",
         "menu1_A holds control characters: what the terminal makes of them is not checked here"},
    };
    const std::string head = "foretag = 14\nbacktag = 4\nforeuntag = 7\nbackuntag = 1\nmenus = 1\nmenux1 = 5\n"
                             "menuy1 = 3\nmenu1items = 1\nkey1_A = a\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile config(head + "menu1_A = " + c.text + "\n");
        const bool refused = !c.problem.empty();

        ChildResult check = run_command({BINARY, "check", config.path()});
        // Even a text that callers' runs refuse is only a warning here, since a local run still
        // sends it.
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out, config.path() + ":10: warning: " + c.warning + "\n0 errors, 1 warning\n");

        // The carriage return is Enter, which chooses the menu's one item and lets an accepted run
        // end with status 0.
        ChildResult telnet = run_command({BINARY, "run", "--telnet", config.path()}, "\r");
        EXPECT_EQ(telnet.status, refused ? 2 : 0);
        if (refused) {
            // The refusal comes before any output, so the caller receives nothing.
            EXPECT_EQ(telnet.out, "");
            // The time taken differs from run to run and has to be masked before the two lines can
            // be compared.
            EXPECT_EQ(timeless(telnet.err), "lightbar: " + config.path() + ":10: error: menu1_A: " + c.problem +
                                                "\nlightbar: standard input: failed, T s\n");
        } else {
            EXPECT_NE(telnet.out.find(c.sent), std::string::npos) << "the caller gets the text as it is";
        }

        // On the sysop's own terminal the text goes out as it is: the run's
        // first paint is the preview's, which holds it.
        TempFile screen("", ".screen");
        // --screen sends the drawing to a file, which leaves standard output with the chosen key
        // alone.
        ChildResult here = run_command({BINARY, "run", config.path(), "--screen", screen.path()}, "\r");
        EXPECT_EQ(here.status, 0);
        // Enter on the item hands back its hotkey, key1_A.
        EXPECT_EQ(here.out, "a");
        EXPECT_EQ(here.err, "");
        ChildResult first_paint = run_command({BINARY, "preview", config.path()});
        ASSERT_EQ(first_paint.status, 0);
        EXPECT_NE(first_paint.out.find(c.sent), std::string::npos);
        // rfind with position 0 can match only at the start, so this asks whether the screen
        // begins with the preview; what follows is left open.
        EXPECT_EQ(screen.read().rfind(first_paint.out, 0), 0u);
    }
}

}  // namespace
}  // namespace lightbar::testing
