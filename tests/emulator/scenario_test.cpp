// One table of scenarios, each run against the native plug-in and against
// the DOS image in the emulated host: the bytes sent to the terminal, the
// sequence of service calls and the keystrokes stored must be identical.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "image_runner.h"

using namespace lightbar;
using namespace lightbar::testing;

namespace {

std::vector<ScriptStep> keys(const std::string& text) { return typed(text); }
const std::vector<ScriptStep> enter = typed("\r");

// One row of the table: a configuration, the polls to play and the way the run must end. Output
// and calls have no expected values here, because the native run supplies them.
struct Scenario {
    const char* name;
    std::string config;
    std::vector<ScriptStep> steps;
    RunEnd end;
    RunOptions options = {};
};

// Three menus of four items; the first occurrence of a key counts, so
// settings put in front override the grid's.
const std::string grid = grid_config(3, 4);
// `menus` and `items` size the grid that follows, not the settings, so a setting can disagree with
// it: menus_12_held_at_9 asks for 12 menus in front of a grid of 9.
std::string before_grid(const std::string& settings, int menus = 3, int items = 4)
{
    return settings + grid_config(menus, items);
}

// For scripts that run out before a key has ended the menu, so that the run ends in a hang-up.
RunOptions idle(long polls)
{
    RunOptions options;
    options.idle_polls = polls;
    return options;
}

RunOptions argc_of(int argc)
{
    RunOptions options;
    options.argc = argc;
    return options;
}

// Used with 14 and 15 keystrokes, to compare what both hosts store when little or no room is left.
RunOptions waiting(size_t keystrokes)
{
    RunOptions options;
    options.keystrokes_waiting = keystrokes;
    return options;
}

// Many rows come in pairs on both sides of a limit, such as 999 and 1000 empty polls after an
// escape. Item counts are also chosen for what is left in a byte: 300 - 256 = 44, and 200 read as
// a signed byte is 200 - 256 = -56. Where Enter may not end the run, a `q` follows it, since a
// letter handed back ends the run by itself. Names must be unique and made of letters, digits and
// underscores, because they become test names.
std::vector<Scenario> scenarios()
{
    const RunEnd back = RunEnd::returned, exited = RunEnd::exited, gone = RunEnd::hung_up;
    return {
        // Key decoding: the user's terminal.
        {"esc_up", grid, keys("\x1b[A\r"), back},
        {"esc_down", grid, keys("\x1b[B\r"), back},
        {"esc_right", grid, keys("\x1b[C\r"), back},
        {"esc_left", grid, keys("\x1b[D\r"), back},
        {"esc_home_ignored", grid, keys("\x1b[H\r"), back},
        {"esc_end_ignored", grid, keys("\x1b[K\r"), back},
        {"esc_bracket_other_letter", grid, keys("\x1b[Z"), back},
        {"esc_alone_is_escape", grid, keys("\x1b"), back},
        {"esc_then_x", grid, keys("\x1bx"), back},
        {"esc_bracket_2_tilde", grid, keys("\x1b[2~"), back},
        {"esc_wait_999_then_bracket", grid, keys("\x1b") + empty_polls(999) + keys("[B\r"), back},
        {"esc_wait_1000_times_out", grid, keys("\x1b") + empty_polls(1000) + keys("[B\r"), back},
        {"esc_bracket_then_empty_poll", grid, keys("\x1b[") + empty_polls(1) + keys("B\r"), back},
        // Key decoding: the host's console, through the kind-6 handler.
        {"console_up", grid, std::vector<ScriptStep>{console(KEY_UP)} + enter, back},
        {"console_down", grid, std::vector<ScriptStep>{console(KEY_DOWN)} + enter, back},
        {"console_left", grid, std::vector<ScriptStep>{console(KEY_LEFT)} + enter, back},
        {"console_right", grid, std::vector<ScriptStep>{console(KEY_RIGHT)} + enter, back},
        {"console_home_end_f1", grid,
         std::vector<ScriptStep>{console(KEY_HOME), console(KEY_END), console(KEY_F1)} + enter, back},
        {"console_key_not_taken", grid, std::vector<ScriptStep>{console(0x1E00), console(0x0041)} + enter, back},
        {"console_key_with_character", grid, std::vector<ScriptStep>{{'6', KEY_DOWN}} + empty_polls(1) + enter, back},
        {"console_key_replaced", grid, std::vector<ScriptStep>{console(KEY_DOWN), {'x', KEY_RIGHT}}, back},
        {"console_key_while_esc_waits", grid,
         keys("\x1b") + console(KEY_DOWN) + keys("[C") + empty_polls(1) + enter, back},
        {"console_key_while_esc_times_out", grid, keys("\x1b") + console(KEY_DOWN) + empty_polls(1000) + enter, back},
        // Every row of the key dispatch.
        {"ctrl_s_two_returns", grid, keys("\x13"), exited},
        {"ctrl_s_after_moves", grid, keys("2\t\x13"), exited},
        {"ctrl_s_buffer_nearly_full", grid, keys("\x13"), exited, waiting(14)},
        {"ctrl_s_buffer_full", grid, keys("\x13"), exited, waiting(15)},
        {"digit_moves", grid, keys("2226448\r"), back},
        {"tab_and_space", grid, keys("\t \t\r"), back},
        {"semicolon_ignored", grid, keys(";;2\r"), back},
        {"enter_with_hotkey", grid, enter, back},
        {"enter_without_hotkey", before_grid("key1_A=\n"), keys("\rq"), back},
        {"enter_hotkey_200", before_grid("key1_B=\"\\xC8\"\n"), keys("2\r"), back},
        {"letter_handed_back", grid, keys("z"), back},
        {"char_1", grid, keys("\x01"), back},
        {"char_127", grid, keys("\x7f"), back},
        {"char_233_ignored", grid, keys("\xe9\r"), back},
        {"char_255_ignored", grid, keys("\xff\r"), back},
        {"home_end_f1_ignored", grid, std::vector<ScriptStep>{console(KEY_F1)} + keys("\x1b[H\x1b[K\r"), back},
        // Each move, with wrap.
        {"up_wraps_to_last_item", grid, keys("8\r"), back},
        {"down_wraps_to_first_item", grid, keys("22222\r"), back},
        {"left_wraps_to_last_menu", grid, keys("42\r"), back},
        {"right_wraps_to_first_menu", grid, keys("6662\r"), back},
        {"left_resets_item", grid, keys("2264\r"), back},
        // Configurations at and past every bound.
        {"menus_0", before_grid("menus=0\n"), keys("2648\rq"), back},
        {"menus_1", before_grid("menus=1\n"), keys("64\r"), back},
        {"menus_9", grid_config(9, 2), keys("4\r"), back},
        {"menus_10_held_at_9", before_grid("menus=10\n", 10, 2), keys("4\r"), back},
        {"menus_12_held_at_9", before_grid("menus=12\n", 9, 2), keys("46\r"), back},
        {"menus_negative", before_grid("menus=-3\n"), keys("6\rq"), back},
        {"items_0", before_grid("menu1items=0\n"), keys("28\rq"), back},
        {"items_23", grid_config(2, 23), keys("8\r"), back},
        {"items_24_held_at_23", before_grid("menu1items=24\n", 2, 23), keys("8\r"), back},
        {"items_300_low_byte_44", before_grid("menu1items=300\n", 2, 23), keys("8\r"), back},
        {"items_200_negative_byte", before_grid("menu1items=200\n", 2, 23), keys("2\rq"), back},
        {"items_negative", before_grid("menu1items=-4\n"), keys("82\rq"), back},
        {"columns_and_rows_past_a_byte", before_grid("menux1=300\nmenuy1=-2\n"), keys("2\r"), back},
        {"colours_out_of_range", before_grid("foretag=16\nbacktag=8\nforeuntag=-1\nbackuntag=99\n"),
         keys("2\r"), back},
        {"long_item_text", before_grid("menu1_A=" + std::string(60, 'w') + "\n"), enter, back},
        {"percent_in_item_text", before_grid("menu1_A=100%s %d done\n"), enter, back},
        {"empty_configuration", "", keys("x"), back},
        {"full_grid_9_by_23", grid_config(9, 23), keys("64\t\t8\r"), back},
        // How a run ends.
        {"argc_0_returns_at_once", grid, enter, back, argc_of(0)},
        {"argc_1_reads_element_1", grid, enter, back, argc_of(1)},
        {"hang_up_after_paint", grid, {}, gone, idle(10)},
        {"hang_up_while_esc_waits", grid, keys("\x1b"), gone, idle(20)},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Carries the Scenario parameter and nothing else. Its tests run as the suite Scenarios/BothHosts,
// apart from the plain BothHosts test further down.
class BothHosts : public ::testing::TestWithParam<Scenario> {};

// The native run is the reference: its end is held against the table, and the image is then held
// against the native run in each recorded respect. A change in behaviour that both share passes
// here unless it alters how the run ends.
TEST_P(BothHosts, SameOutputCallsAndKeystrokes)
{
    const Scenario& s = GetParam();
    RunRecord native = run_menu(s.config, s.steps, s.options);
    ImageRecord image = run_image_menu(s.config, s.steps, s.options);
    // Comes first and is fatal, because a run cut short by a fault would fail the comparisons
    // below as well and hide the cause.
    ASSERT_FALSE(image.run.fault) << image.run.message;
    EXPECT_EQ(native.end, s.end);
    EXPECT_EQ(image.end, native.end);
    EXPECT_EQ(image.screen, native.screen);
    EXPECT_EQ(image.calls, native.calls);
    EXPECT_EQ(image.keystrokes, native.keystrokes);
    // Equal output is not enough: a host that polled past the key that ended the run would show up
    // here.
    EXPECT_EQ(image.steps_used, native.steps_used);
    // Every service call was checked: on entry, and on the return into the
    // plug-in (all but a poll that hung up, which never returns).
    int services = (int)image.polls;
    // Each line of the call log starts with the name of its service, so the prefix picks out the
    // kind. Polls are counted on their own above, and the "console" lines are left out because
    // they record calls of the handler, not of a service.
    for (const char* kind : {"print", "format", "parse_int", "read_config", "install_hook"})
        services += (int)calls_starting(image.calls, kind).size();
    // With 10 polls and 40 other calls, a run that hung up must show 49 checked services, not 50.
    if (image.end == RunEnd::hung_up)
        --services;
    EXPECT_EQ(image.checks.services, services);
}

// The last argument names each test after its scenario instead of its index, so a single one can
// be picked with a filter such as *esc_up.
INSTANTIATE_TEST_SUITE_P(Scenarios, BothHosts, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class CapturedOutput : public Output {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

// Argument count 1: element 1 is the null pointer that ends the vector, and
// both hosts take it as a file that names nothing.
TEST(BothHosts, ArgumentVectorWithoutAConfigurationName)
{
    char program[] = "lightbar";
    char* argv[] = {program, nullptr};
    // record_calls is handed pointers to these, so they are declared before the hosts and outlive
    // them.
    std::vector<std::string> native_calls, image_calls;
    CapturedOutput native_out, image_out;
    // A script is used up as it is played, so each host needs its own copy of the same keys.
    ScriptedKeys native_keys(typed("\r"), 5), image_keys(typed("\r"), 5);
    HostServices native(native_out, native_keys), image(image_out, image_keys);
    native.record_calls(&native_calls);
    image.record_calls(&image_calls);
    // The native plug-in runs inside the test process, so what earlier tests left in its state is
    // cleared before the run.
    reset_plugin_state();
    RunEnd native_end = run_plugin(native, 1, argv);
    ImageRun run = run_image(image, image_path(), 1, argv);
    ASSERT_FALSE(run.fault) << run.message;
    EXPECT_EQ(run.end, native_end);
    EXPECT_EQ(image_calls, native_calls);
    EXPECT_EQ(image_out.text, native_out.text);
    // Shows that the missing name really led to an empty answer, and not merely that both hosts
    // agree. If "menus" was never asked for, at(0) throws and the test fails.
    EXPECT_EQ(calls_starting(image_calls, "read_config \"menus\"").at(0), "read_config \"menus\" 5 -> \"\"");
}

}  // namespace
