// `lightbar run` on a pseudo-terminal, seen through a real terminal
// emulator: the items where the configuration puts them, the bar in its
// colours and moving with the keys, and the terminal as it was after every
// way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "pty_run.h"
#include "terminal_checks.h"
#include "tests/support/key_forms.h"

namespace lightbar::testing {
namespace {

constexpr char SHELL_SCREEN[] = "\x1b[1;1Huser@host:~$ lightbar run menu.cfg\r\n";

// Every cell of the screen, its character and colours (D for the
// terminal's default colour), then the cursor, the pen and which screen
// shows: two screens that give the same text look the same to a person.
std::string cell_map(const VtermScreen& screen)
{
    std::string out;
    for (int row = 1; row <= screen.rows(); ++row) {
        std::string colours;
        for (int column = 1; column <= screen.columns(); ++column) {
            SeenCell cell = screen.cell(column, row);
            colours += cell.default_foreground ? "D" : std::to_string(cell.foreground);
            colours += cell.default_background ? "D " : std::to_string(cell.background) + " ";
        }
        out += screen.row_text(row) + "|" + colours + "\n";
    }
    SeenCell pen = screen.pen();
    out += "cursor " + std::to_string(screen.cursor_row()) + ";" + std::to_string(screen.cursor_column()) +
           (screen.cursor_visible() ? " shown" : " hidden") + ", pen " +
           (pen.default_foreground ? "D" : std::to_string(pen.foreground)) + " on " +
           (pen.default_background ? "D" : std::to_string(pen.background)) +
           (screen.alternate_screen() ? ", alternate screen\n" : ", normal screen\n");
    return out;
}

// The terminal as the shell left it before the run: its line on the normal
// screen, the terminal's default modes.
void show_shell(VtermScreen& screen) { screen.feed(SHELL_SCREEN); }

// The terminal looks and behaves as it did before the run: the same cells,
// cursor and pen, the same terminal modes, the same answers to keys and text.
void expect_as_before_the_run(PtyRun& pty)
{
    VtermScreen before;
    show_shell(before);
    EXPECT_EQ(cell_map(pty.screen()), cell_map(before));
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now())) << "the terminal was left in another mode";
    EXPECT_EQ(pty.modes_by_behaviour(), before.modes_by_behaviour());
}

// A run on a fresh terminal whose screen already shows a shell's line.
class RunOnTerminal : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {BINARY, "run", config_.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        pty_.show_first(SHELL_SCREEN);
        ASSERT_TRUE(pty_.start(args, setup_));
        ASSERT_TRUE(pty_.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
            << describe(pty_.screen()) << pty_.err();
    }

    void press(const std::string& key, int expected_bar)
    {
        pty_.send(key);
        ASSERT_TRUE(pty_.wait_for([&](const VtermScreen& s) { return shows_menus_with_bar_on(s, expected_bar); }))
            << "after " << visible(key) << "\n" << describe(pty_.screen());
    }

    void expect_terminal_restored() { expect_as_before_the_run(pty_); }

    TempFile config_{TWO_MENUS};
    ChildSetup setup_ = [] {
        ChildSetup setup;
        setup.input = Stream::terminal;
        return setup;
    }();
    PtyRun pty_;
};

TEST_F(RunOnTerminal, PaintsOnTheAlternateScreenInRawMode)
{
    start();
    EXPECT_TRUE(pty_.screen().alternate_screen());
    EXPECT_FALSE(pty_.screen().cursor_visible());
    // Nothing of the shell's screen shows on the alternate screen.
    EXPECT_EQ(pty_.screen().row_text(1).find("user@host"), std::string::npos);
    struct termios raw = pty_.mode_now();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
    pty_.send("\r");
    ASSERT_TRUE(pty_.wait_exit());
}

TEST_F(RunOnTerminal, TheBarMovesWithTheKeysAndWraps)
{
    // Index into TWO_MENUS_ITEMS: 0-2 menu 1, 3-4 menu 2.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> presses;
        char handed_back;
    };
    const Case cases[] = {
        {"Down, Down, Down wraps to the top", {{"\x1b[B", 1}, {"\x1b[B", 2}, {"\x1b[B", 0}}, 'a'},
        {"Up from the top wraps to the bottom", {{"\x1b[A", 2}, {"\x1b[A", 1}}, 'b'},
        {"Right goes to item 1 of the next menu and wraps", {{"\x1b[B", 1}, {"\x1b[C", 3}, {"\x1b[C", 0}}, 'a'},
        {"Left from menu 1 wraps to the last menu", {{"\x1b[D", 3}, {"\x1b[B", 4}, {"\x1b[D", 0}}, 'a'},
        {"the digits, Tab and Space move too", {{"2", 1}, {"6", 3}, {"8", 4}, {"4", 0}, {"\t", 3}, {" ", 0}}, 'a'},
        {"Enter hands back the highlighted item's hotkey", {{"\x1b[C", 3}, {"\x1b[B", 4}}, 'e'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun pty;
        pty.show_first(SHELL_SCREEN);
        ASSERT_TRUE(pty.start({BINARY, "run", config_.path()}));
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
            << describe(pty.screen());
        for (const auto& press : c.presses) {
            const std::string& key = press.first;
            int bar = press.second;  // a plain variable: a lambda may not capture a structured binding
            pty.send(key);
            ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return shows_menus_with_bar_on(s, bar); }))
                << "after " << visible(key) << "\n" << describe(pty.screen());
        }
        pty.send("\r");
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_TRUE(pty.exited());
        EXPECT_EQ(pty.status(), 0);
        EXPECT_EQ(pty.out(), std::string(1, c.handed_back));
    }
}

// Three menus, so that every move key lands somewhere of its own: from
// Alpha, Up wraps to Charlie, Down goes to Bravo, Right to Delta (menu 2)
// and Left wraps to Echo (menu 3).
const char* const THREE_MENUS =
    "foretag = 14\nbacktag = 4\nforeuntag = 7\nbackuntag = 1\nmenus = 3\n"
    "menux1 = 5\nmenuy1 = 3\nmenu1items = 3\n"
    "menu1_A = Alpha\nkey1_A = a\nmenu1_B = Bravo\nkey1_B = b\nmenu1_C = Charlie\nkey1_C = c\n"
    "menux2 = 30\nmenuy2 = 3\nmenu2items = 1\nmenu2_A = Delta\nkey2_A = d\n"
    "menux3 = 50\nmenuy3 = 3\nmenu3items = 1\nmenu3_A = Echo\nkey3_A = e\n";
const Item THREE_MENUS_ITEMS[] = {
    {"Alpha", 5, 3, 'a'}, {"Bravo", 5, 4, 'b'}, {"Charlie", 5, 5, 'c'}, {"Delta", 30, 3, 'd'}, {"Echo", 50, 3, 'e'},
};

// Every item of THREE_MENUS in place, only `selected` in the bar's colours.
bool bar_of_three_on(const VtermScreen& screen, int selected)
{
    for (int i = 0; i < 5; ++i) {
        bool bar = i == selected;
        if (!shows_item(screen, THREE_MENUS_ITEMS[i], bar ? BAR_FOREGROUND : PLAIN_FOREGROUND,
                        bar ? BAR_BACKGROUND : PLAIN_BACKGROUND))
            return false;
    }
    return true;
}

// What real terminals send for their keys (tests/support/key_forms.h), and
// what the menu makes of it: the item the bar moves to from Alpha, or
// IGNORED: the key changes nothing and none of its bytes is handed back.
constexpr int IGNORED = -1;
int bar_after(KeyCode key)
{
    switch (key) {
    case KEY_UP: return 2;
    case KEY_DOWN: return 1;
    case KEY_RIGHT: return 3;
    case KEY_LEFT: return 4;
    default: return IGNORED;
    }
}

TEST(KeyDialects, EachFormMovesOrIsIgnoredWholeAndSplitAfterEsc)
{
    TempFile config(THREE_MENUS);
    for (const KeyForm& c : KEY_FORMS) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", split after ESC" : ", whole") + ": " + visible(c.bytes));
            PtyRun pty;
            ASSERT_TRUE(pty.start({BINARY, "run", config.path()}));
            ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return bar_of_three_on(s, 0); }))
                << pty.screen().all_text() << pty.err();
            if (split) {
                pty.send(c.bytes.substr(0, 1));
                pty.pause(5);  // the rest comes 5 ms later, as over a slow link
                pty.send(c.bytes.substr(1));
            } else {
                pty.send(c.bytes);
            }
            int bar = bar_after(c.key);
            if (bar == IGNORED) {
                pty.send("2");  // Down: reached only if the key left nothing behind
                bar = 1;
            }
            ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return bar_of_three_on(s, bar); }))
                << pty.screen().all_text() << "out: " << visible(pty.out());
            pty.send("\r");
            ASSERT_TRUE(pty.wait_exit());
            EXPECT_TRUE(pty.exited());
            EXPECT_EQ(pty.status(), 0);
            EXPECT_EQ(pty.out(), std::string(1, THREE_MENUS_ITEMS[bar].hotkey));
        }
    }
}

// A terminal left in application cursor-key and keypad modes (by `tput
// smkx`, or a program that crashed) is put in the normal modes for the run.
TEST(KeyDialects, TheRunSetsNormalCursorKeyAndKeypadModes)
{
    TempFile config(THREE_MENUS);
    const std::string application_modes = "\x1b[?1h\x1b=";
    PtyRun pty;
    pty.show_first(application_modes);
    ASSERT_TRUE(pty.start({BINARY, "run", config.path()}));
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return bar_of_three_on(s, 0); })) << pty.err();
    VtermScreen during;
    during.feed(application_modes);
    during.feed(pty.terminal_bytes());
    VtermScreen normal;
    EXPECT_EQ(during.modes_by_behaviour(), normal.modes_by_behaviour());
    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.out(), "a");
}

// A lone Esc, or one followed by a character that starts no key sequence,
// comes to the menu as it always has.
TEST(KeyDialects, EscapeAloneOrBeforeACharacterIsUnchanged)
{
    TempFile config(THREE_MENUS);
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b", "\x1b"},   // Esc after the wait
        {"\x1bx", "x"},      // the menu drops the ESC before a plain character
        {"\x1b\x1b", "\x1b"},  // ESC ESC: Esc at once
    };
    for (const auto& [keys, out] : cases) {
        SCOPED_TRACE(visible(keys));
        PtyRun pty;
        ASSERT_TRUE(pty.start({BINARY, "run", config.path()}));
        ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return bar_of_three_on(s, 0); }));
        pty.send(keys);
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_TRUE(pty.exited());
        EXPECT_EQ(pty.out(), out);
    }
}

// ---- Every way out of a run on a terminal ---------------------------------

// After Down (the bar on "Bravo item"), the run ends by a key or a signal.
// Whatever the way out, the terminal looks and behaves as before the run.
struct WayOut {
    const char* name;
    std::string keys;  // typed, then
    int signo;         // sent, unless 0
    int status;        // the exit status, when no signal ends the run
    std::string out;   // what reaches standard output
};

std::vector<WayOut> ways_out()
{
    std::vector<WayOut> ways = {
        {"Enter", "\r", 0, 0, "b"},
        {"a hotkey typed", "e", 0, 0, "e"},
        {"a character no item has", "z", 0, 5, "z"},
        {"Escape", "\x1b", 0, 130, "\x1b"},
        {"Ctrl+C, a key in raw mode", "\x03", 0, 130, "\x03"},
        {"Ctrl+Z, a key in raw mode", "\x1a", 0, 5, "\x1a"},
        {"Ctrl+S", "\x13", 0, 5, "\r\r"},
    };
    // Every signal whose default action ends a process (and can be caught);
    // sent from outside, so those of a fault too.
    const std::pair<const char*, int> ending[] = {
        {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM},
        {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU},
        {"SIGXFSZ", SIGXFSZ}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGIO", SIGIO},
        {"SIGPWR", SIGPWR}, {"SIGSTKFLT", SIGSTKFLT}, {"SIGSYS", SIGSYS}, {"SIGTRAP", SIGTRAP},
        {"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGFPE", SIGFPE},
        {"SIGILL", SIGILL}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
    };
    for (const auto& [name, signo] : ending)
        ways.push_back({name, "", signo, 0, ""});
    ways.push_back({"SIGHUP while ESC [ waits for the rest of its key", "\x1b[", SIGHUP, 0, ""});
    return ways;
}

// Starts a run of `config` (TWO_MENUS) on the shell's terminal and moves the
// bar down to "Bravo item", waiting for each paint.
void start_and_move_down(PtyRun& pty, const TempFile& config, ChildSetup setup)
{
    show_shell(pty.screen_before_start());
    ASSERT_TRUE(pty.start({BINARY, "run", config.path()}, setup));
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
        << describe(pty.screen()) << pty.err();
    pty.send("\x1b[B");
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 1); }))
        << describe(pty.screen());
}

ChildSetup under_a_shell(Job job)
{
    ChildSetup setup;
    setup.input = Stream::terminal;
    setup.job = job;
    return setup;
}

TEST(WaysOut, EachLeavesTheTerminalAsBeforeTheRun)
{
    TempFile config(TWO_MENUS);
    for (const WayOut& way : ways_out()) {
        SCOPED_TRACE(way.name);
        PtyRun pty;
        ASSERT_NO_FATAL_FAILURE(start_and_move_down(pty, config, under_a_shell(Job::session_leader)));
        pty.send(way.keys);
        if (way.signo != 0) {
            ASSERT_TRUE(pty.wait_until_read());
            pty.signal(way.signo);
        }
        ASSERT_TRUE(pty.wait_exit());
        if (way.signo != 0) {
            EXPECT_FALSE(pty.exited()) << "exit status " << pty.status();
            EXPECT_EQ(pty.status(), way.signo);
        } else {
            EXPECT_TRUE(pty.exited()) << "signal " << pty.status();
            EXPECT_EQ(pty.status(), way.status);
        }
        EXPECT_EQ(pty.out(), way.out);
        EXPECT_EQ(pty.err(), "");
        expect_as_before_the_run(pty);
    }
}

// A copy of the paint into a FIFO whose reader has stopped holds the run
// up in its write; an ending signal meanwhile still ends the run in order,
// the terminal put back, and then the process by that signal.
TEST(WaysOut, AnEndingSignalWhileACopyOfThePaintIsBlocked)
{
    TempFile config(TWO_MENUS);
    ScratchDir dir;
    std::string fifo = dir.path() + "/screen";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    int room = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0) << std::strerror(errno);

    PtyRun pty;
    show_shell(pty.screen_before_start());
    ASSERT_TRUE(pty.start({BINARY, "run", config.path(), "--screen", fifo}, under_a_shell(Job::session_leader)));
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
        << describe(pty.screen()) << pty.err();
    std::string moves;
    for (int i = 0; i < 500; ++i)
        moves += "\x1b[B";  // far more paint than the FIFO holds
    pty.send(moves);
    // Full: no room for one more paint of a move (a write that fits a
    // pipe's atomic size goes in whole or not at all).
    auto fifo_full = [reader, room](const VtermScreen&) {
        int queued = 0;
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued > room - 256;
    };
    ASSERT_TRUE(pty.wait_for(fifo_full)) << "the FIFO did not fill";
    pty.signal(SIGTERM);
    bool ended = pty.wait_exit();
    ::close(reader);
    ASSERT_TRUE(ended) << "the run did not end while its copy was blocked";
    EXPECT_FALSE(pty.exited()) << "exit status " << pty.status();
    EXPECT_EQ(pty.status(), SIGTERM);
    EXPECT_EQ(pty.out(), "");
    EXPECT_EQ(pty.err(), "");
    expect_as_before_the_run(pty);
}

// Item texts that set every mode the run puts back (mouse reports of each
// kind and encoding, focus reports, bracketed paste, insert mode, no
// auto-wrap, origin mode, application cursor keys and keypad, a scroll
// region) change the terminal only for the run's time.  What libvterm can
// show is probed by behaviour; each mode set is also seen undone, later in
// the bytes the run wrote, for the modes libvterm does not keep apart (it
// has no X10 or highlight mouse, and one mouse or encoding mode replaces
// another).
TEST(WaysOut, ModesAnItemTextSetsEndWithTheRun)
{
    const std::string screen_modes = "\\e[4h\\e[?7l\\e[?1h\\e=\\e[?6h\\e[3;20r";
    const std::string mouse_modes = "\\e[?9h\\e[?1000h\\e[?1002h\\e[?1003h";
    const std::string report_modes = "\\e[?1001h\\e[?1004h\\e[?2004h";
    const std::string encodings = "\\e[?1005h\\e[?1015h\\e[?1006h";
    TempFile config("foretag = 14\nbacktag = 4\nforeuntag = 7\nbackuntag = 1\nmenus = 1\nmenux1 = 5\n"
                    "menuy1 = 3\nmenu1items = 5\nmenu1_A = Alpha\nkey1_A = a\nmenu1_B = \"" + screen_modes +
                    "Xy\"\nkey1_B = b\nmenu1_C = \"" + mouse_modes + "M\"\nkey1_C = c\nmenu1_D = \"" +
                    report_modes + "R\"\nkey1_D = d\nmenu1_E = \"" + encodings + "E\"\nkey1_E = e\n");
    PtyRun pty;
    show_shell(pty.screen_before_start());
    ASSERT_TRUE(pty.start({BINARY, "run", config.path()}));
    // The scroll region in origin mode sends the cursor to the region's
    // corner, where the text goes on; the last item is drawn after it.
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) {
        return s.text(1, 3, 2) == "Xy" && s.all_text().find('E') != std::string::npos;
    })) << pty.screen().all_text();
    // What the run did to the terminal: the modes are in force meanwhile.
    VtermScreen during;
    show_shell(during);
    during.feed(pty.terminal_bytes());
    VtermScreen before;
    show_shell(before);
    std::string modes_before = before.modes_by_behaviour();
    EXPECT_NE(during.modes_by_behaviour(), modes_before);
    // Down as application cursor-key mode sends it, then Enter.
    pty.send("\x1bOB");
    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "b");
    expect_as_before_the_run(pty);

    const std::pair<const char*, const char*> undone[] = {
        {"\x1b[4h", "\x1b[4l"},         {"\x1b[?7l", "\x1b[?7h"},       {"\x1b[?1h", "\x1b[?1l"},
        {"\x1b=", "\x1b>"},             {"\x1b[?6h", "\x1b[?6l"},       {"\x1b[3;20r", "\x1b[r"},
        {"\x1b[?9h", "\x1b[?9l"},       {"\x1b[?1000h", "\x1b[?1000l"}, {"\x1b[?1002h", "\x1b[?1002l"},
        {"\x1b[?1003h", "\x1b[?1003l"}, {"\x1b[?1001h", "\x1b[?1001l"}, {"\x1b[?1004h", "\x1b[?1004l"},
        {"\x1b[?2004h", "\x1b[?2004l"}, {"\x1b[?1005h", "\x1b[?1005l"}, {"\x1b[?1015h", "\x1b[?1015l"},
        {"\x1b[?1006h", "\x1b[?1006l"},
    };
    const std::string bytes = pty.terminal_bytes();
    for (const auto& [set, reset] : undone) {
        SCOPED_TRACE(visible(set));
        size_t last_set = bytes.rfind(set);
        ASSERT_NE(last_set, std::string::npos) << "the item texts did not set it";
        EXPECT_NE(bytes.find(reset, last_set), std::string::npos) << "not undone after it was last set";
    }
}

// ---- Job control ----------------------------------------------------------

// Suspended (as Ctrl+Z in a shell, or kill -TSTP): the terminal is the
// shell's while the run is stopped; continued, the screen is as it was,
// cell for cell, and the keys work as before.
TEST(JobControl, SuspendRestoresTheTerminalAndResumeRepaints)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    ASSERT_NO_FATAL_FAILURE(start_and_move_down(pty, config, under_a_shell(Job::foreground)));
    const std::string drawn = cell_map(pty.screen());

    pty.signal(SIGTSTP);
    ASSERT_TRUE(pty.wait_stopped()) << "the run did not stop";
    VtermScreen shell;
    show_shell(shell);
    ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return cell_map(s) == cell_map(shell); }))
        << "while stopped:\n" << cell_map(pty.screen());
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now())) << "not the shell's mode while stopped";
    VtermScreen stopped;  // the terminal so far, probed apart from the live one
    show_shell(stopped);
    stopped.feed(pty.terminal_bytes());
    EXPECT_EQ(stopped.modes_by_behaviour(), shell.modes_by_behaviour());

    pty.signal(SIGCONT);
    ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return cell_map(s) == drawn; }))
        << "after resuming:\n" << cell_map(pty.screen()) << "\nbefore stopping:\n" << drawn;
    struct termios raw = pty.mode_now();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG)) << "not raw again";

    pty.send("\x1b[B");
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 2); }))
        << describe(pty.screen());
    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_TRUE(pty.exited());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "c");
    expect_as_before_the_run(pty);
}

// Painted in place, a suspended run leaves its menus and the shell's cursor;
// resumed, it paints the same cells again and goes on.
TEST(JobControl, SuspendAndResumeInPlace)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    show_shell(pty.screen_before_start());
    ChildSetup setup = under_a_shell(Job::foreground);
    ASSERT_TRUE(pty.start({BINARY, "run", config.path(), "--in-place"}, setup));
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
        << describe(pty.screen()) << pty.err();
    const std::string drawn = cell_map(pty.screen());
    pty.signal(SIGTSTP);
    ASSERT_TRUE(pty.wait_stopped()) << "the run did not stop";
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) {
        return s.cursor_visible() && s.cursor_row() == 2 && s.cursor_column() == 1;
    })) << "while stopped:\n" << cell_map(pty.screen());
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now())) << "not the shell's mode while stopped";
    pty.signal(SIGCONT);
    ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return cell_map(s) == drawn; }))
        << "after resuming:\n" << cell_map(pty.screen()) << "\nbefore stopping:\n" << drawn;
    pty.send("2\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "b");
}

// Started in the background, the run stops when it wants the terminal; once
// in the foreground (as `fg` puts it there) it draws and takes keys.
TEST(JobControl, StartedInTheBackgroundItRunsOnceInTheForeground)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    ASSERT_NO_FATAL_FAILURE(start_and_move_down(pty, config, under_a_shell(Job::background)));
    pty.send("\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "b");
    expect_as_before_the_run(pty);
}

// ---- --tty ----------------------------------------------------------------

// A menu in each pass of a `while read` loop: standard input is the loop's
// data, the keys come from the terminal, and every line of the data is read
// by the loop.
TEST(Tty, AMenuInEachPassOfAWhileReadLoop)
{
    TempFile config(TWO_MENUS);
    const std::string script = "printf 'one\\ntwo\\n' | while read line; do key=$(\"$0\" run --tty \"$1\"); "
                               "echo \"$line:$key:$?\"; done";
    ChildSetup setup;
    setup.input = Stream::pipe;
    PtyRun pty;
    ASSERT_TRUE(pty.start({"/bin/sh", "-c", script, BINARY, config.path()}, setup));
    pty.close_input();
    auto paints = [&pty] {
        size_t count = 0;
        for (size_t at = 0; (at = pty.terminal_bytes().find("\x1b[?1049h", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    ASSERT_TRUE(pty.wait_for([](const VtermScreen& s) { return shows_menus_with_bar_on(s, 0); }))
        << describe(pty.screen()) << pty.err();
    pty.send("\r");
    ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) { return paints() == 2 && shows_menus_with_bar_on(s, 0); }))
        << describe(pty.screen()) << pty.err();
    pty.send("\x1b[B\r");
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 0);
    EXPECT_EQ(pty.out(), "one:a:0\ntwo:b:0\n");
    EXPECT_EQ(pty.err(), "");
    VtermScreen blank;
    EXPECT_EQ(cell_map(pty.screen()), cell_map(blank));
}

TEST(Tty, WithoutAControllingTerminalItIsAnError)
{
    TempFile config(TWO_MENUS);
    ChildResult result = run_command({BINARY, "run", "--tty", config.path()}, "\r");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "lightbar: --tty: no controlling terminal (/dev/tty: No such device or address)\n");
}

// --telnet on a terminal is refused in one line that names the form for a
// terminal, and nothing is drawn; the terminal keeps its mode.
TEST(Telnet, OnATerminalItIsRefusedWithTheFormToUse)
{
    TempFile config(TWO_MENUS);
    PtyRun pty;
    ChildSetup setup;
    setup.input = Stream::terminal;
    ASSERT_TRUE(pty.start({BINARY, "run", "--telnet", config.path()}, setup));
    ASSERT_TRUE(pty.wait_exit());
    EXPECT_EQ(pty.status(), 2);
    EXPECT_EQ(pty.out(), "");
    EXPECT_EQ(pty.err(), "lightbar: --telnet: standard input is a terminal, not a connection; on a terminal run "
                         "'lightbar run CONFIG' (with --background FILE for art) without --telnet\n");
    EXPECT_EQ(pty.terminal_bytes(), "");
    EXPECT_TRUE(same_modes(pty.mode_before(), pty.mode_now()));
}

TEST_F(RunOnTerminal, CodePage437TextIsShownAsItsCharacters)
{
    TempFile boxes("foretag = 15\nbacktag = 1\nforeuntag = 7\nbackuntag = 0\nmenus = 1\nmenux1 = 4\n"
                   "menuy1 = 2\nmenu1items = 1\nmenu1_A = \"\\xDA\\xC4\\xBF \\xB0\\xB1\\xB2 \\x84\"\nkey1_A = x\n");
    for (const char* charset : {"cp437", "raw"}) {
        SCOPED_TRACE(charset);
        PtyRun pty;
        ASSERT_TRUE(pty.start({BINARY, "run", boxes.path(), "--charset", charset}));
        bool cp437 = std::string(charset) == "cp437";
        const std::string boxes_seen = "┌─┐ ░▒▓ ä";
        ASSERT_TRUE(pty.wait_for([&](const VtermScreen& s) {
            return cp437 ? s.text(4, 2, 9) == boxes_seen : s.cell(4, 2).background == 1;
        })) << pty.screen().row_text(2) << pty.err();
        if (!cp437) {  // the bytes reach the terminal as they are, which is no UTF-8
            EXPECT_NE(pty.screen().text(4, 2, 9), boxes_seen);
        }
        EXPECT_EQ(pty.screen().cell(4, 2).foreground, 15);
        EXPECT_EQ(pty.screen().cell(4, 2).background, 1);
        pty.send("\r");
        ASSERT_TRUE(pty.wait_exit());
        EXPECT_EQ(pty.out(), "x");
    }
}

TEST_F(RunOnTerminal, InPlacePaintsOverTheScreenAndPutsTheCursorBack)
{
    start({"--in-place"});
    EXPECT_FALSE(pty_.screen().alternate_screen());
    EXPECT_NE(pty_.screen().row_text(1).find("user@host"), std::string::npos);
    pty_.send("q");
    ASSERT_TRUE(pty_.wait_exit());
    EXPECT_EQ(pty_.out(), "q");
    // The menus stay painted; the cursor, the colours and the mode go back.
    EXPECT_TRUE(shows_item(pty_.screen(), TWO_MENUS_ITEMS[1], PLAIN_FOREGROUND, PLAIN_BACKGROUND));
    EXPECT_EQ(pty_.screen().cursor_row(), 2);
    EXPECT_EQ(pty_.screen().cursor_column(), 1);
    SeenCell pen = pty_.screen().pen();
    EXPECT_TRUE(pen.default_foreground && pen.default_background);
    EXPECT_TRUE(pty_.screen().cursor_visible());
    EXPECT_TRUE(same_modes(pty_.mode_before(), pty_.mode_now()));
    VtermScreen before;
    show_shell(before);
    EXPECT_EQ(pty_.modes_by_behaviour(), before.modes_by_behaviour());
}

}  // namespace
}  // namespace lightbar::testing
