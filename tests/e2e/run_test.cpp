// End-to-end tests of `lightbar run`: the real binary, driven through pipes
// (scripted mode) and through a pseudo-terminal (interactive mode).
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::e2e {

using namespace lightbar::testing;
namespace {

const std::string BINARY = LIGHTBAR_BINARY;

// One menu of two items at column 5, rows 3 and 4; bright white on blue
// for the bar, light grey on black for the rest.
const char* const TWO_ITEMS =
    "foretag = 15\n"
    "backtag = 1\n"
    "foreuntag = 7\n"
    "backuntag = 0\n"
    "menus = 1\n"
    "menux1 = 5\n"
    "menuy1 = 3\n"
    "menu1items = 2\n"
    "menu1_A = Alpha\n"
    "key1_A = a\n"
    "menu1_B = Beta\n"
    "key1_B = b\n";

// What the terminal receives for TWO_ITEMS.
const std::string FIRST_PAINT =
    "\x1b[3;5H\x1b[1;37m\x1b[44mAlpha"
    "\x1b[4;5H\x1b[0;37m\x1b[40mBeta";
const std::string DOWN_FROM_ALPHA =
    "\x1b[3;5H\x1b[0;37m\x1b[40mAlpha"
    "\x1b[4;5H\x1b[1;37m\x1b[44mBeta\x1b[40m";
const std::string CLOSING = "\x1b[0;30m\x1b[40m";

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

class RunCommand : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        config_ = write("menu.cfg", TWO_ITEMS);
        screen_ = dir_ + "/screen.out";
    }

    // Runs the binary with `args` after "run", standard input from `input`.
    ChildEnd run_scripted(const std::vector<std::string>& args, const std::string& input)
    {
        std::vector<std::string> all = {BINARY};
        all.insert(all.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(all, ChildProcess::Input::pipe);
        child_->send(input);
        child_->close_input();
        return child_->wait();
    }

    std::string config_, screen_;
    std::unique_ptr<ChildProcess> child_;
};

// ---- Scripted mode: keys from a pipe, the screen into a file ----------------

struct ScriptCase {
    const char* name;
    std::string input;
    int exit_code;
    std::string out;     // what the shell would capture
    std::string screen;  // every byte the terminal would have received
};

TEST_F(RunCommand, ScriptedRunsHandBackExactly)
{
    const std::string nuls_999(999, '\0'), nuls_1000(1000, '\0');
    const ScriptCase cases[] = {
        {"Down and Enter", "\x1b[B\r", 0, "b", FIRST_PAINT + DOWN_FROM_ALPHA + CLOSING},
        {"Down as the digit 2, then Enter", "2\r", 0, "b", FIRST_PAINT + DOWN_FROM_ALPHA + CLOSING},
        {"Enter on item 1", "\r", 0, "a", FIRST_PAINT + CLOSING},
        {"Ctrl+S: two carriage returns, no colours", "\x13", 5, "\r\r", FIRST_PAINT},
        {"a typed letter", "x", 5, "x", FIRST_PAINT + CLOSING},
        {"a byte 128-255 is ignored", "\xe9x", 5, "x", FIRST_PAINT + CLOSING},
        {"keys after the hand-back are not read", "x\x1b[By", 5, "x", FIRST_PAINT + CLOSING},
        // A script's bytes reach the menu untranslated, whatever a terminal means by them.
        {"ESC O B in a script: the menu hands back O", "\x1bOB", 5, "O", FIRST_PAINT + CLOSING},
        {"ESC [ 1 ~ in a script: the menu hands back 1", "\x1b[1~", 5, "1", FIRST_PAINT + CLOSING},
        {"a lone ESC comes back after the wait", "\x1b", 130, "\x1b", FIRST_PAINT + CLOSING},
        // A NUL byte is one empty poll: the wait after ESC lasts 1000 polls.
        {"ESC, 999 empty polls, [B: still an arrow", "\x1b" + nuls_999 + "[B\r", 0, "b",
         FIRST_PAINT + DOWN_FROM_ALPHA + CLOSING},
        {"ESC, 1000 empty polls: a lone ESC", "\x1b" + nuls_1000 + "[B\r", 130, "\x1b",
         FIRST_PAINT + CLOSING},
        {"input ends before a key: hang-up", "", 3, "", FIRST_PAINT},
        {"input ends after a move: hang-up", "\x1b[B", 3, "", FIRST_PAINT + DOWN_FROM_ALPHA},
        {"NUL bytes only: hang-up", nuls_1000, 3, "", FIRST_PAINT},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildEnd end = run_scripted({"run", config_, "--screen", screen_}, c.input);
        ASSERT_TRUE(end.exited) << "signal " << end.signal << (end.timed_out ? " (timed out)" : "");
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(child_->out(), c.out);
        // A hang-up of a script is its input ending before a key.
        EXPECT_EQ(child_->err(), c.exit_code == 3 ? "lightbar: the input ended before a key was chosen\n" : "");
        EXPECT_EQ(read_file(screen_), c.screen);
    }
}

TEST_F(RunCommand, TheExampleMenuHandsBackItsHotkeys)
{
    const std::string example = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";
    const std::pair<std::string, std::string> cases[] = {
        {"\r", "o"},                         // menu 1, item 1
        {"\x1b[A\r", "q"},                  // Up from item 1: the last item of menu 1
        {"\t222\r", "f"},                   // menu 2, item 4
        {"\x1b[D\x1b[B\r", "b"},           // Left from menu 1: menu 3, then item 2
        {"\x1b[C\x1b[C\x1b[C\r", "o"},    // Right past the last menu: menu 1 again
    };
    for (const auto& [keys, out] : cases) {
        SCOPED_TRACE(keys);
        ChildEnd end = run_scripted({"run", example, "--screen", screen_}, keys);
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(child_->out(), out);
        EXPECT_EQ(child_->err(), "");
        EXPECT_NE(read_file(screen_).find("Find and replace"), std::string::npos);
    }
}

TEST_F(RunCommand, WithoutScreenFileTheOutputIsDiscarded)
{
    ChildEnd end = run_scripted({"run", config_}, "\x1b[B\r");
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(child_->out(), "b");
    EXPECT_EQ(child_->err(), "");
}

// Waits until `text` stands in the screen file `count` times: the run has
// painted that far and is polling for the next key.
bool painted(ChildProcess& child, const std::string& screen, const std::string& text, size_t count = 1)
{
    return child.collect_until([&] {
        std::string bytes = read_file(screen);
        size_t found = 0;
        for (size_t at = 0; (at = bytes.find(text, at)) != std::string::npos; at += text.size())
            ++found;
        return found >= count;
    });
}

TEST_F(RunCommand, KeysThatArriveLaterAreWaitedFor)
{
    // The pipe stays open and empty between the pieces: the run waits, and
    // an arrow whose bytes arrive split still decodes.
    const std::vector<std::string> splits[] = {
        {"\x1b", "[B", "\r"},  // ESC, then the rest 5 ms later
        {"\x1b[", "B", "\r"},  // the final letter 5 ms after ESC "["
    };
    for (const auto& pieces : splits) {
        SCOPED_TRACE(pieces[0] + "|" + pieces[1]);
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{BINARY, "run", config_, "--screen", screen_}, ChildProcess::Input::pipe);
        ASSERT_TRUE(painted(*child_, screen_, FIRST_PAINT)) << read_file(screen_);
        child_->send(pieces[0]);
        child_->collect_for(Milliseconds(5));  // the gap inside the key, as over a slow link
        child_->send(pieces[1]);
        ASSERT_TRUE(painted(*child_, screen_, DOWN_FROM_ALPHA)) << read_file(screen_);
        child_->send(pieces[2]);
        ChildEnd end = child_->wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(child_->out(), "b");
        EXPECT_EQ(read_file(screen_), FIRST_PAINT + DOWN_FROM_ALPHA + CLOSING);
    }
}

TEST_F(RunCommand, APipeClosedWithoutKeysIsAHangUp)
{
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{BINARY, "run", config_, "--screen", screen_},
                                            ChildProcess::Input::pipe);
    ASSERT_TRUE(painted(*child_, screen_, FIRST_PAINT)) << read_file(screen_);
    child_->close_input();
    ChildEnd end = child_->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(child_->out(), "");
    EXPECT_EQ(read_file(screen_), FIRST_PAINT);
}

// --idle-timeout: an open input that brings no key ends as a hang-up with
// one line on standard error; a key within the limit is taken as usual.
TEST_F(RunCommand, AnIdleLimitHangsUpAnOpenInputThatBringsNoKey)
{
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{BINARY, "run", config_, "--screen", screen_, "--idle-timeout", "0.3"},
        ChildProcess::Input::pipe);
    ChildEnd end = child_->wait();  // the input stays open: only the limit ends the run
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(child_->out(), "");
    EXPECT_EQ(child_->err(), "lightbar: no key for 0.3 seconds\n");
    EXPECT_EQ(read_file(screen_), FIRST_PAINT);

    ::unlink(screen_.c_str());
    end = run_scripted({"run", config_, "--screen", screen_, "--idle-timeout", "60"}, "\x1b[B\r");
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(child_->out(), "b");
    EXPECT_EQ(child_->err(), "");
    EXPECT_EQ(read_file(screen_), FIRST_PAINT + DOWN_FROM_ALPHA + CLOSING);
}

// ---- Errors: one line on standard error, nothing drawn, status 2 -----------

TEST_F(RunCommand, AConfigurationThatCannotBeReadIsReportedBeforeAnythingIsDrawn)
{
    struct Case {
        const char* name;
        std::string config;
        std::string reason;
    };
    ::mkdir((dir_ + "/a-directory").c_str(), 0755);
    const Case cases[] = {
        {"missing file", dir_ + "/missing.cfg", "No such file or directory"},
        {"a directory", dir_ + "/a-directory", "Is a directory"},
        {"under a file", config_ + "/menu.cfg", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(screen_.c_str());
        ChildEnd end = run_scripted({"run", c.config, "--screen", screen_}, "\r");
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(child_->err(), "lightbar: " + c.config + ": " + c.reason + "\n");
        EXPECT_EQ(child_->out(), "");
        EXPECT_FALSE(exists(screen_)) << "a screen file was written";
    }
}

TEST_F(RunCommand, AScreenFileThatCannotBeWrittenIsAnError)
{
    std::string screen = dir_ + "/no-such-dir/screen.out";
    ChildEnd end = run_scripted({"run", config_, "--screen", screen}, "\r");
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(child_->err(), "lightbar: " + screen + ": No such file or directory\n");
    EXPECT_EQ(child_->out(), "");
}

TEST_F(RunCommand, UsageErrorsAndInformation)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out_has;  // empty: standard output stays empty
        bool error_line;      // standard error starts "lightbar: "
    };
    const Case cases[] = {
        {"no configuration", {"run"}, 2, "", true},
        {"two configurations", {"run", config_, config_}, 2, "", true},
        {"unknown option", {"run", "--frobnicate", config_}, 2, "", true},
        {"--screen without its file", {"run", config_, "--screen"}, 2, "", true},
        {"no command", {}, 2, "", true},
        {"unknown command", {"walk"}, 2, "", true},
        {"--help", {"--help"}, 0, "run", false},
        {"run --help", {"run", "--help"}, 0, "--in-place", false},
        {"--version", {"--version"}, 0, "lightbar ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildEnd end = run_scripted(c.args, "");
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.exit_code);
        if (c.out_has.empty())
            EXPECT_EQ(child_->out(), "");
        else
            EXPECT_NE(child_->out().find(c.out_has), std::string::npos) << child_->out();
        if (c.error_line)
            EXPECT_EQ(child_->err().rfind("lightbar: ", 0), 0u) << child_->err();
        else
            EXPECT_EQ(child_->err(), "");
    }
}

// ---- Interactive mode: a pseudo-terminal as the controlling terminal ---------
// The ways out of an interactive run (keys, signals) are one table in the
// screen tests, on a rendered terminal; here is what only bytes show.


class InteractiveRun : public RunCommand {
protected:
    void SetUp() override
    {
        RunCommand::SetUp();
        int master, slave;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminals here: " << std::strerror(errno);
        ::close(master);
        ::close(slave);
    }

    // Starts the run and waits until the first paint has reached the terminal.
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {BINARY, "run", config_};
        args.insert(args.end(), extra.begin(), extra.end());
        child_ = std::make_unique<ChildProcess>(args, ChildProcess::Input::terminal);
        bool painted = child_->collect_until(
            [&] { return child_->screen().find(FIRST_PAINT) != std::string::npos; }, Milliseconds(10000));
        ASSERT_TRUE(painted) << "screen so far: " << child_->screen();
    }

};

TEST_F(InteractiveRun, ALostTerminalEndsTheRunWithoutAChoice)
{
    start();
    child_->send("\x1b[B");  // a move, then the terminal goes away
    ASSERT_TRUE(child_->collect_until([&] { return child_->screen().find(DOWN_FROM_ALPHA) != std::string::npos; }))
        << "screen so far: " << child_->screen();
    child_->close_terminal();
    ChildEnd end = child_->wait();
    ASSERT_FALSE(end.timed_out) << "the run went on without its terminal";
    // The hang-up signal, or the end of input on the terminal: both are a hang-up.
    EXPECT_TRUE(end.signal == SIGHUP || (end.exited && end.exit_code == 3))
        << "exited " << end.exited << " status " << end.exit_code << " signal " << end.signal;
    EXPECT_EQ(child_->out(), "");
}

TEST_F(InteractiveRun, AScreenCopyHoldsOnlyTheMenusOutput)
{
    start({"--screen", screen_});
    child_->send("\r");
    ChildEnd end = child_->wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(screen_), FIRST_PAINT + CLOSING);
}

// The keys of a script come from --keys FILE whatever standard input holds;
// --keys that would read its own output, a --print of no known kind, and
// --keys for a caller (whose keys come from the connection) are refused
// before anything is drawn.
TEST_F(RunCommand, KeysFromAFileAndTheirMisuses)
{
    const std::string TRY = "Try 'lightbar --help' for more information.\n";
    std::string keys = write("keys", "\x1b[B\r");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string out, err;
    } cases[] = {
        {"--keys FILE, standard input ignored", {"--keys", keys}, 0, "b", ""},
        {"--keys FILE with --print number", {"--keys", keys, "--print", "number"}, 0, "1.2", ""},
        {"--keys the --screen file", {"--keys", screen_, "--screen", screen_}, 2, "",
         "lightbar: " + screen_ + ": --screen is the same file as --keys\n"},
        {"--print of no known kind", {"--print", "hotkey"}, 2, "",
         "lightbar: --print: WHAT must be key, text or number\n" + TRY},
        {"--keys for a caller", {"--telnet", "--keys", keys}, 2, "",
         "lightbar: --keys: a caller's keys come from the connection\n" + TRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("screen.out", "kept");
        std::vector<std::string> args = {"run", config_};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ChildEnd end = run_scripted(args, "q");
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, c.status);
        EXPECT_EQ(child_->out(), c.out);
        EXPECT_EQ(child_->err(), c.err);
        if (c.status != 0) {
            EXPECT_EQ(read_file(screen_), "kept");
        }
    }
}

}  // namespace
}  // namespace lightbar::e2e
