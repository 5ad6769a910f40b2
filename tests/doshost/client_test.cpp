// LBHOST /C:1 under DOSBox, called by Debian's telnet client on a
// pseudo-terminal rendered by libvterm: the caller's screen as the caller
// sees it, before the first item and after the call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/doshost/dos_test_support.h"
#include "tests/doshost/telnet_caller.h"
#include "tests/support/pty_run.h"

namespace lightbar::dostest {
namespace {

namespace fs = std::filesystem;
using lightbar::testing::ChildSetup;
using lightbar::testing::PtyRun;
using lightbar::testing::Stream;
using lightbar::testing::VtermScreen;

// Where `text` stands on `screen`: its row, 0 when it is on none.
int row_of(const VtermScreen& screen, const std::string& text)
{
    for (int row = 1; row <= screen.rows(); ++row)
        if (screen.row_text(row).find(text) != std::string::npos)
            return row;
    return 0;
}

TEST(TelnetClient, TheCallersScreenIsClearedAndLeftReadable)
{
    const ScratchDir scratch("lbhost-client");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    fs::copy_file(LBHOST_COM, dir / "LBHOST.COM");
    fs::copy_file(LIGHTBAR_IMAGE, dir / "LIGHTBAR.EXE");
    fs::copy_file(LIGHTBAR_EXAMPLE, dir / "MENU.CFG");
    write_file(dir / "RUN.BAT", dos_lines("@ECHO OFF\nLBHOST /C:1 /T:20 /S:CALL.SCR LIGHTBAR.EXE MENU.CFG > CALL.OUT\n"));
    ReservedPort port;
    ASSERT_GT(port.port(), 0);
    DosBoxSession dosbox(dir, port.port());
    const auto start = std::chrono::steady_clock::now();
    // The serial port listens once DOSBox runs its batch.
    while (!fs::exists(dir / "STARTED.TXT") && std::chrono::steady_clock::now() - start < std::chrono::seconds(30) &&
           !dosbox.batch_done())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    PtyRun telnet;
    telnet.show_first("user@host:~$ telnet 127.0.0.1 " + std::to_string(port.port()) + "\r\n");
    // The client's messages go to its standard error: the terminal too.
    ChildSetup setup;
    setup.terminal = true;
    setup.input = setup.output = setup.errors = Stream::terminal;
    ASSERT_TRUE(telnet.start({TELNET_CLIENT, "127.0.0.1", std::to_string(port.port())}, setup));
    ASSERT_TRUE(telnet.wait_for([](const VtermScreen& s) { return row_of(s, "Escape character") > 0; }, 30000))
        << telnet.screen().all_text();
    // In line mode the client sends Enter as CR LF: the call's first key.
    telnet.send("\r");
    ASSERT_TRUE(telnet.wait_for(
        [](const VtermScreen& s) {
            return s.text(3, 2, 11) == "Open a file" && s.cell(3, 2).background == 1 && s.text(3, 6, 4) == "Quit";
        },
        30000))
        << telnet.screen().all_text();
    const VtermScreen& screen = telnet.screen();
    for (const char* line : {"user@host", "Trying", "Connected to", "Escape character"})
        EXPECT_EQ(row_of(screen, line), 0) << line << " is still shown:\n" << screen.all_text();
    EXPECT_FALSE(screen.cursor_visible());

    telnet.send("\r");  // Enter on "Open a file": LBHOST hands back o, the call ends
    ASSERT_TRUE(telnet.wait_exit(30000)) << telnet.screen().all_text();
    int quit = row_of(screen, "Quit");
    int closed = row_of(screen, "Connection closed by foreign host.");
    EXPECT_GT(quit, 0) << screen.all_text();
    EXPECT_GT(closed, quit) << screen.all_text();
    int column = static_cast<int>(screen.row_text(closed).find("Connection")) + 1;
    for (int i = 0; closed > 0 && i < 33; ++i) {
        lightbar::testing::SeenCell cell = screen.cell(column + i, closed);
        EXPECT_TRUE(cell.default_foreground && cell.default_background) << "column " << column + i;
    }
    EXPECT_TRUE(screen.cursor_visible());
    lightbar::testing::SeenCell pen = screen.pen();
    EXPECT_TRUE(pen.default_foreground && pen.default_background);
    EXPECT_EQ(dosbox.finish(), 0);
    EXPECT_EQ(read_file(dir / "CALL.OUT"), "lbhost: waiting for a caller on COM1\r\nkeystrokes: 006F\r\n");
}

}  // namespace
}  // namespace lightbar::dostest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
        return lightbar::dostest::dosbox_unavailable("dosbox is not installed (tools/setup.sh installs it)");
    return RUN_ALL_TESTS();
}
