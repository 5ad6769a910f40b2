// The driver: the run from its entry, key decoding, the console hook, the
// key dispatch and the ways out of a run.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/services.h"
#include "menu/config_writer.h"
#include "menu/menu_table.h"
#include "recording_host.h"

using namespace lightbar;
using namespace lightbar::testing;

namespace {

// Expected after the painted screen when a run hands a key back and ends as returned. Runs ended
// by Ctrl-S or by a hang-up leave it out.
const std::string closing = "\x1b[0;30m\x1b[40m";

// Two menus of three items, hotkeys A, B, C; item 1C of menu 1 has no hotkey
// and item 2A has hotkey 200.
const std::string config = grid_config(2, 3);
std::string config_with_odd_hotkeys()
{
    // The first occurrence of a name counts: these two win over the grid's.
    return config_writer::ConfigText().hotkey(1, 3, "").hotkey(2, 1, "\xC8").text() + grid_config(2, 3);
}

// The record of a keystroke handed back (a character, scan code 0), and
// whether the keyboard buffer took it.
ServiceCall stored(uint8_t character, bool taken = true)
{
    return ServiceCall::of(ServiceKind::keystroke, {}, {}, character, taken ? 1 : 0);
}

const ServiceCall hook_installed = ServiceCall::of(ServiceKind::install_hook, {}, {}, HOOK_CONSOLE_KEY);

std::string first_paint(const std::string& text)
{
    // With no keys scripted and no idle polls allowed, the run hangs up at its first poll, so the
    // screen holds only what is painted before any key is read. Other tests append the expected
    // changes to this text.
    return run_menu(text, {}, {.idle_polls = 0}).screen;
}

struct DispatchCase {
    const char* name;
    // When these steps run out the run hangs up, so a key that is ignored shows as hung_up with no
    // keystrokes.
    std::vector<ScriptStep> keys;
    RunEnd end;
    std::vector<uint16_t> keystrokes;
};

// Keys that end the run or are ignored; moves are in navigation_test.
TEST(Dispatch, EachRowOfTheTable)
{
    const DispatchCase cases[] = {
        {"enter hands back the hotkey", typed("\r"), RunEnd::returned, {'A'}},
        {"a letter", typed("x"), RunEnd::returned, {'x'}},
        {"ctrl-s: two carriage returns", typed("\x13"), RunEnd::exited, {13, 13}},
        {"semicolon ignored", typed(";"), RunEnd::hung_up, {}},
        {"digit 0", typed("0"), RunEnd::returned, {'0'}},
        {"digit 1", typed("1"), RunEnd::returned, {'1'}},
        {"digit 3", typed("3"), RunEnd::returned, {'3'}},
        {"digit 5", typed("5"), RunEnd::returned, {'5'}},
        {"digit 7", typed("7"), RunEnd::returned, {'7'}},
        {"digit 9", typed("9"), RunEnd::returned, {'9'}},
        {"backspace", typed("\b"), RunEnd::returned, {8}},
        {"line feed", typed("\n"), RunEnd::returned, {10}},
        {"delete", typed("\x7f"), RunEnd::returned, {127}},
        {"character 233 ignored", typed("\xe9"), RunEnd::hung_up, {}},
        {"character 255 ignored", typed("\xff"), RunEnd::hung_up, {}},
        {"home, end and f1 ignored", {console(KEY_HOME), console(KEY_END), console(KEY_F1)}, RunEnd::hung_up, {}},
        {"escape alone after the wait", typed("\x1b"), RunEnd::returned, {27}},
        {"escape then x drops the escape", typed("\x1bx"), RunEnd::returned, {'x'}},
        {"escape [ 2 ~ gives 2 (a move) then ~", typed("\x1b[2~"), RunEnd::returned, {'~'}},
        {"ignored keys before a letter", typed(";\xe9q"), RunEnd::returned, {'q'}},
    };
    for (const auto& c : cases) {
        RunRecord r = run_menu(config, c.keys);
        // The end and the keystrokes are checked apart because they vary separately: Ctrl-S also
        // leaves keystrokes but ends as exited, not returned.
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.keystrokes, c.keystrokes) << c.name;
    }
}

TEST(Dispatch, HandBackSendsClosingColoursThenStopsAndCtrlSSendsNone)
{
    std::string paint = first_paint(config);
    // The semicolon is ignored and must draw nothing, so the screen is still exactly the first
    // paint plus the closing colours.
    RunRecord enter = run_menu(config, typed(";\r"));
    EXPECT_EQ(enter.screen, paint + closing);
    // The keystroke is the last call: the run has returned.
    EXPECT_EQ(enter.calls.back(), stored('A'));

    RunRecord ctrl_s = run_menu(config, typed("\x13"));
    EXPECT_EQ(ctrl_s.screen, paint);
    EXPECT_EQ(ctrl_s.calls.back(), stored('\r'));
}

TEST(Dispatch, EnterOnItemWithoutHotkeyIsIgnoredAndHighHotkeyPassesUnchanged)
{
    std::string text = config_with_odd_hotkeys();
    RunRecord none = run_menu(text, typed("22\r"));  // down twice to item 3, no hotkey
    EXPECT_EQ(none.end, RunEnd::hung_up);
    EXPECT_TRUE(none.keystrokes.empty());

    // Hotkey 200 is byte 0xC8. If it were widened with its sign on the way out, the keystroke
    // would be 65480 (0xFFC8) instead of 200.
    RunRecord high = run_menu(text, typed("6\r"));  // menu 2, item 1: hotkey 200
    EXPECT_EQ(high.keystrokes, std::vector<uint16_t>{200});
}

TEST(Dispatch, MoveDigitsAreNeverHandedBack)
{
    // All six characters are used up as moves, so the script runs dry and the run hangs up. The
    // digits 0, 1, 3, 5, 7 and 9 are handed back instead, as the dispatch table shows.
    RunRecord r = run_menu(config, typed("8246\t "));
    EXPECT_EQ(r.end, RunEnd::hung_up);
    EXPECT_TRUE(r.keystrokes.empty());
}

TEST(Dispatch, FullKeyboardBufferLosesKeystrokesSilently)
{
    // The buffer holds 15 keystrokes, and the record includes those already waiting. With 14
    // waiting, the first carriage return of Ctrl-S fills the last place and the second is refused,
    // yet the run still ends as exited.
    RunRecord one_room = run_menu(config, typed("\x13"), {.keystrokes_waiting = 14});
    EXPECT_EQ(one_room.end, RunEnd::exited);
    EXPECT_EQ(one_room.keystrokes.size(), 15u);
    EXPECT_EQ(one_room.keystrokes.back(), 13);
    EXPECT_EQ(calls_of(one_room.calls, ServiceKind::keystroke).back(), stored('\r', false));

    // With no room at all the key is lost, but the closing colours are still sent and the run
    // still ends as returned.
    RunRecord full = run_menu(config, typed("z"), {.keystrokes_waiting = 15});
    EXPECT_EQ(full.end, RunEnd::returned);
    EXPECT_EQ(full.screen, first_paint(config) + closing);
}

TEST(MenuMain, ArgumentCountBelowOneInstallsTheHookOnly)
{
    for (int argc : {0, -1}) {
        RunRecord r = run_menu(config, typed("x"), {.argc = argc});
        EXPECT_EQ(r.end, RunEnd::returned);
        // Comparing the whole list shows that the hook is the one recorded call: the scripted x is
        // not handed back.
        EXPECT_EQ(r.calls, std::vector<ServiceCall>{hook_installed});
        EXPECT_TRUE(r.screen.empty());
        EXPECT_TRUE(r.keystrokes.empty());
    }
    RunRecord one = run_menu(config, typed("x"), {.argc = 1});
    EXPECT_EQ(one.calls.front(), hook_installed);
    EXPECT_EQ(one.keystrokes, std::vector<uint16_t>{'x'});
}

TEST(MenuMain, FirstPaintHighlightsMenuOneItemOneOrNothing)
{
    std::string paint = first_paint(grid_config(1, 2));
    // A find result of 0 means the screen starts with this text, so the highlighted item 1A is the
    // first thing drawn.
    EXPECT_EQ(paint.find("\x1b[2;1H\x1b[1;37m\x1b[44mItem 1A"), 0u);

    // Menu 1 has no items, and menu 2 has one at column 5, row 1. The selection starts in the
    // empty menu, so the only item is painted in the unselected colours, 7 on 0.
    std::string empty_first =
        config_writer::ConfigText().colours({15, 1, 7, 0}).menus(2).menu(1, 0, 0, 0).menu(2, 5, 1, 1).item_text(
            2, 1, "Only");
    EXPECT_EQ(first_paint(empty_first), "\x1b[1;5H\x1b[0;37m\x1b[40mOnly");
}

TEST(MenuMain, NoKeyMeansTheLoopKeepsPolling)
{
    RunRecord r = run_menu(config, {}, {.idle_polls = 50000});
    EXPECT_EQ(r.end, RunEnd::hung_up);
    // The 50000 allowed empty polls, plus the one that ends in the hang-up.
    EXPECT_EQ(r.polls, 50001);
}

// read_key on its own, against a script of polls.
struct ReadKeyCase {
    const char* name;
    std::vector<ScriptStep> polls;
    KeyCode pending;  // in the slot before the first call; 0 for empty
    // The length of this list decides how often read_key is called, so a trailing 0 checks that
    // the slot has been emptied.
    std::vector<KeyCode> results;  // one per call
    // Total over all the calls, empty polls included. A character pending in the slot costs a poll
    // too, since read_key polls before it looks there.
    int64_t polls_made;
};

TEST(ReadKey, Decoding)
{
    // The wait after an escape is 1000 empty polls. A lone escape therefore takes 1 + 1000 = 1001
    // polls, while 999 empty polls followed by [B still decode as Down, after 1 + 999 + 2 = 1002.
    // After escape [ there is no such wait: a single empty poll ends the sequence.
    const std::vector<ScriptStep> wait_out = empty_polls(1000);
    const ReadKeyCase cases[] = {
        {"nothing, slot empty", {}, 0, {0}, 1},
        {"slot holds up", {}, KEY_UP, {KEY_UP, 0}, 2},
        {"a character goes before the pending key", typed("a"), KEY_DOWN, {'a', KEY_DOWN, 0}, 3},
        {"character 233 widened with its sign", typed("\xe9"), 0, {-23}, 1},
        {"lone escape after 1000 polls", typed("\x1b"), 0, {27}, 1001},
        {"escape x", typed("\x1bx"), 0, {'x'}, 2},
        {"escape escape: no second wait", typed("\x1b\x1b"), 0, {27}, 2},
        {"up", typed("\x1b[A"), 0, {KEY_UP}, 3},
        {"down", typed("\x1b[B"), 0, {KEY_DOWN}, 3},
        {"right", typed("\x1b[C"), 0, {KEY_RIGHT}, 3},
        {"left", typed("\x1b[D"), 0, {KEY_LEFT}, 3},
        {"home", typed("\x1b[H"), 0, {KEY_HOME}, 3},
        {"end", typed("\x1b[K"), 0, {KEY_END}, 3},
        {"E outside the table", typed("\x1b[E"), 0, {'E'}, 3},
        {"lower case a", typed("\x1b[a"), 0, {'a'}, 3},
        {"escape [ 2 ~ over two calls", typed("\x1b[2~"), 0, {'2', '~'}, 4},
        {"escape [ then nothing, slot empty", typed("\x1b["), 0, {0, 0}, 4},
        {"escape [ then nothing hands the pending key", typed("\x1b["), KEY_LEFT, {KEY_LEFT, 0}, 4},
        {"escape, wait runs out, then [ A", typed("\x1b") + wait_out + typed("[A"), 0, {27, '[', 'A'}, 1003},
        {"escape with a character after 999 empty polls", typed("\x1b") + empty_polls(999) + typed("[B"), 0,
         {KEY_DOWN}, 1002},
    };
    for (const auto& c : cases) {
        // The pending slot is global and outlasts a run, so a key left by one case would otherwise
        // turn up in the next.
        reset_plugin_state();
        ScriptedKeys keys(c.polls, 1000000);
        struct : Output {
            void write(std::string_view) override {}
        } nowhere;
        HostServices host(nowhere, keys);
        // read_key takes no host argument; it polls the one bound here.
        ScopedHost bound(host);
        if (c.pending)
            console_key_hook(c.pending);
        std::vector<KeyCode> got;
        for (size_t i = 0; i < c.results.size(); ++i)
            got.push_back(read_key());
        EXPECT_EQ(got, c.results) << c.name;
        EXPECT_EQ(host.polls(), c.polls_made) << c.name;
    }
}

TEST(ReadKey, ConsoleKeyDuringTheEscapeWaitStaysInTheSlot)
{
    reset_plugin_state();
    ScriptedKeys keys(typed("\x1b") + console(KEY_UP), 1000000);
    struct : Output {
        void write(std::string_view) override {}
    } nowhere;
    HostServices host(nowhere, keys);
    ScopedHost bound(host);
    // No menu run installs the hook here, so the test does it; otherwise the scripted console key
    // would not reach the slot.
    host_install_hook(6, console_key_hook, 0);
    EXPECT_EQ(read_key(), KEY_ESC);
    // One poll for the escape and 1000 for the wait. The console key arrives during the wait
    // without cutting it short, and is handed over by the next call, whose own poll finds no
    // character.
    EXPECT_EQ(host.polls(), 1001);
    EXPECT_EQ(read_key(), KEY_UP);
    EXPECT_EQ(read_key(), 0);
}

TEST(ConsoleHook, TakesTheSevenExtendedKeysOnly)
{
    reset_plugin_state();
    for (KeyCode key : {KEY_F1, KEY_HOME, KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN}) {
        EXPECT_EQ(console_key_hook(key), 1) << key;
        EXPECT_EQ(pending_key.full, 1);
        EXPECT_EQ(pending_key.code, key);
    }
    // Refused keys leave the slot as it was.
    for (int16_t key : {59, 0x3C00, 0x4838, 0x4801, 13, 0}) {
        // An extended key has its scan code in the high byte and zero in the low byte. 59 is F1's
        // scan code in the wrong byte, 0x4838 and 0x4801 have Up's scan code with a low byte that
        // is not zero, and 0x3C00 is F2, which is not among the seven. The slot still holds Down,
        // the last key taken above.
        EXPECT_EQ(console_key_hook(key), 0) << key;
        EXPECT_EQ(pending_key.code, KEY_DOWN);
    }
}

TEST(ConsoleHook, SecondCaptureReplacesTheFirst)
{
    // Up, then Down, struck while ignored characters arrive: when a poll
    // finally finds nothing, only Down is handed over.
    RunRecord r = run_menu(grid_config(1, 3), {{0xE9, KEY_UP}, {0xE9, KEY_DOWN}, {}});
    // Both keys reached the hook, so Up was lost in the slot, which holds one key, and not before
    // it.
    EXPECT_EQ(calls_of(r.calls, ServiceKind::console).size(), 2u);
    // Down moves from item 1 to item 2. Had Up been kept instead, the selection would have wrapped
    // to item 3.
    EXPECT_EQ(selection.current_item, 2);
    EXPECT_EQ(r.screen, first_paint(grid_config(1, 3)) +
                            "\x1b[2;1H\x1b[0;37m\x1b[40mItem 1A\x1b[3;1H\x1b[1;37m\x1b[44mItem 1B\x1b[40m");
}

TEST(ConsoleHook, KeyCapturedAfterTheLastReadComesInTheNextRun)
{
    // The console key arrives with the poll that ends the run.
    RunRecord first = run_menu(grid_config(1, 3), {{'x', KEY_DOWN}});
    EXPECT_EQ(first.keystrokes, std::vector<uint16_t>{'x'});
    EXPECT_EQ(pending_key.full, 1);
    // The state is kept from the first run, so Down is still in the slot. The NUL is an empty
    // poll, which lets read_key hand Down over before the Enter; without it, Enter would be read
    // first and hand back A. The explicit length 2 is needed because a plain C string would end at
    // the NUL.
    RunRecord second = run_menu(grid_config(1, 3), typed(std::string_view("\0\r", 2)), {.fresh_image = false});
    EXPECT_EQ(second.keystrokes, std::vector<uint16_t>{'B'});
}

}  // namespace
