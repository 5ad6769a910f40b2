// The caller's screen around a served run: the real binary behind a
// listener, Debian's telnet client on a pseudo-terminal rendered by libvterm
// as the caller; and the bytes of the frame and the art on a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer.h"
#include "tests/support/telnet_bytes.h"
#include "tests/support/pty_run.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace lightbar::testing {
namespace {

const std::string BINARY = LIGHTBAR_BINARY;
const std::string EXAMPLE = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/menu.cfg";
const std::string EXAMPLE_ART = std::string(LIGHTBAR_SOURCE_DIR) + "/examples/background.ans";

const std::string NEGOTIATION = B(IAC WILL "\x01" IAC WILL "\x03" IAC DO "\x03");
const std::string FRAME_OPEN = "\x1b[0m\x1b[?1l\x1b>\x1b[2J\x1b[H\x1b[?25l";
// The example's lowest item stands on row 6.
const std::string FRAME_CLOSE = "\x1b[0m\x1b[?25h\x1b[6;1H\r\n";
// ... the art of the test below draws on row 25.
const std::string FRAME_CLOSE_ART = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
const std::string PLUGIN_END = "\x1b[0;30m\x1b[40m";  // what the menu sends last

// systemd-socket-activate on a free loopback port (set in `port`),
// starting `command` for each connection; null when it did not start.
std::unique_ptr<ChildProcess> listen(const std::vector<std::string>& command, int& port)
{
    port = free_loopback_port();
    std::vector<std::string> args = {SOCKET_ACTIVATE_PROGRAM, "--accept", "--inetd", "-l",
                                     "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), command.begin(), command.end());
    auto listener = std::make_unique<ChildProcess>(args, ChildProcess::Input::pipe);
    if (port <= 0 || !listener->collect_until([&] { return listener->err().find("Listening on") != std::string::npos; },
                                              Milliseconds(5000)))
        return nullptr;
    return listener;
}

class Framed : public ScratchDirTest {
protected:
    // What a scripted run of the example paints for `keys`.
    std::string scripted_screen(const std::string& keys)
    {
        std::string screen = dir_ + "/scripted.out";
        ChildProcess run({BINARY, "run", EXAMPLE, "--screen", screen}, ChildProcess::Input::pipe);
        run.send(keys);
        run.close_input();
        run.wait();
        return read_file(screen);
    }
};

// Standard error with the duration of a served run's end line written as "T".
std::string timeless(std::string err)
{
    const std::string before = ", ", after = " s\n";
    for (size_t at = 0; (at = err.find(before, at)) != std::string::npos; ++at) {
        size_t start = at + before.size(), end = start;
        while (end < err.size() && (std::isdigit(static_cast<unsigned char>(err[end])) || err[end] == '.'))
            ++end;
        if (end > start && err.compare(end, after.size(), after) == 0)
            err.replace(start, end - start, "T");
    }
    return err;
}

// Where `text` stands on `screen`: its row, 0 when it is on none.
int row_of(const VtermScreen& screen, const std::string& text)
{
    for (int row = 1; row <= screen.rows(); ++row)
        if (screen.row_text(row).find(text) != std::string::npos)
            return row;
    return 0;
}

TEST_F(Framed, TheTelnetClientsLinesAreClearedAndItsLastLineIsReadable)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string art_corner;  // what the art puts in row 1, column 1
        int lowest;              // row drawn on: the last item's, or the art's key hints
    };
    const Case cases[] = {
        {"no art", {}, " ", 6},
        {"the example's art", {"--background", EXAMPLE_ART, "--charset", "cp437"}, "\u2554", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = -1;
        std::vector<std::string> command = {BINARY, "run", "--telnet", EXAMPLE};
        command.insert(command.end(), c.options.begin(), c.options.end());
        auto listener = listen(command, port);
        ASSERT_TRUE(listener) << "the listener did not start";
        PtyRun telnet;
        telnet.show_first("user@host:~$ telnet 127.0.0.1 " + std::to_string(port) + "\r\n");
        // The client's messages go to its standard error: the terminal too,
        // as in a shell.
        ChildSetup setup;
        setup.terminal = true;
        setup.input = setup.output = setup.errors = Stream::terminal;
        ASSERT_TRUE(telnet.start({TELNET_CLIENT, "127.0.0.1", std::to_string(port)}, setup));
        // The menu is up: the bar on "Open a file" (row 2, column 3), the
        // last item of the first menu on row 6.
        ASSERT_TRUE(telnet.wait_for([](const VtermScreen& s) {
            return s.text(3, 2, 11) == "Open a file" && s.cell(3, 2).background == 1 && s.text(3, 6, 4) == "Quit";
        })) << telnet.screen().all_text();
        const VtermScreen& screen = telnet.screen();
        // Nothing of the shell's or the client's own lines is left.
        for (const char* line : {"user@host", "Trying", "Connected to", "Escape character"})
            EXPECT_EQ(row_of(screen, line), 0) << line << " is still shown:\n" << screen.all_text();
        EXPECT_EQ(screen.cell(1, 1).text, c.art_corner);
        EXPECT_FALSE(screen.cursor_visible());

        telnet.send("\r");
        ASSERT_TRUE(telnet.wait_exit());
        // The client's last line stands below the menus and the art, in the
        // default colours; the cursor is shown, below it, with the default pen.
        int closed = row_of(screen, "Connection closed by foreign host.");
        EXPECT_GT(closed, c.lowest) << screen.all_text();
        int column = static_cast<int>(screen.row_text(closed).find("Connection")) + 1;
        for (int i = 0; closed > 0 && i < 33; ++i) {
            SeenCell cell = screen.cell(column + i, closed);
            EXPECT_TRUE(cell.default_foreground && cell.default_background) << "column " << column + i;
        }
        EXPECT_TRUE(screen.cursor_visible());
        EXPECT_GT(screen.cursor_row(), closed);
        SeenCell pen = screen.pen();
        EXPECT_TRUE(pen.default_foreground && pen.default_background);
        // The menu stays where it was, its items readable above the line.
        EXPECT_EQ(screen.text(3, 2, 11), "Open a file");
    }
}

TEST_F(Framed, TheFrameAndTheArtGoToTheCallerAndTheScreenCopyHoldsThePaint)
{
    // Art with a SAUCE record: neither it nor the Ctrl+Z before it is sent.
    const std::string art = "\x1b[1;1H\x1b[0;34m\xc9\xcd\xbb\x1b[25;1H\x1b[0;36mF1 Help";
    std::string sauce = "SAUCE00" + std::string(121, ' ');
    sauce[104] = '\0';  // no comment lines
    std::string art_path = write("art.ans", art + "\x1a" + sauce);
    const std::string paint = scripted_screen("");
    const std::string down = scripted_screen("\x1b[B").substr(paint.size());
    // --charset cp437 translates the art as it translates the texts.
    const std::string art_utf8 = "\x1b[1;1H\x1b[0;34m\u2554\u2550\u2557\x1b[25;1H\x1b[0;36mF1 Help";

    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string opening;  // the frame and the art, as the caller gets them
    };
    const Case cases[] = {
        {"raw", {"--background", art_path}, FRAME_OPEN + art},
        {"cp437", {"--background", art_path, "--charset", "cp437"}, FRAME_OPEN + art_utf8},
        {"in place: no clear", {"--background", art_path, "--in-place"}, "\x1b[0m\x1b[?1l\x1b>\x1b[H\x1b[?25l" + art},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        socket_pair(fds);
        std::string copy = dir_ + "/copy.out";
        std::vector<std::string> args = {BINARY, "run", "--telnet", EXAMPLE, "--screen", copy};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ChildSetup setup;
        setup.input = setup.output = Stream::closed;
        setup.handed = {{fds[1], 0}, {fds[1], 1}};
        ChildProcess child(args, setup);
        ::close(fds[1]);
        Peer peer(fds[0]);
        std::string first = NEGOTIATION + c.opening + paint;
        ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= first.size(); }));
        peer.send(B("\x1b[B\r\0"));
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), first + down + PLUGIN_END + FRAME_CLOSE_ART);
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(timeless(child.err()), "lightbar: a local socket: chosen \"s\", T s\n");
        // The copy is the menu's own bytes: what a scripted run paints.
        EXPECT_EQ(read_file(copy), paint + down + PLUGIN_END);
    }
}

TEST_F(Framed, RefusedArtEndsTheRunBeforeAByteIsSent)
{
    std::string art_path = write("title.ans", std::string("\x1b[1;1HHi\x1b]0;owned\x07"));
    int fds[2];
    socket_pair(fds);
    ChildSetup setup;
    setup.input = setup.output = Stream::closed;
    setup.handed = {{fds[1], 0}, {fds[1], 1}};
    ChildProcess child({BINARY, "run", "--telnet", EXAMPLE, "--background", art_path}, setup);
    ::close(fds[1]);
    Peer peer(fds[0]);
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received(), "");
    ChildEnd end = child.wait();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(timeless(child.err()),
              "lightbar: " + art_path +
                  ": offset 8: \"\\e]\" starts an operating system command (it could retitle the "
                  "terminal): art may hold only colours, cursor moves, erases and cursor save/restore\n"
                  "lightbar: a local socket: failed, T s\n");
}

}  // namespace
}  // namespace lightbar::testing

namespace lightbar::testing {
namespace {

// The sysop's status line, as a console of `rows` rows shows what the run
// sent it.
class StatusLine : public Framed {
protected:
    static std::string padded(std::string text)
    {
        text.resize(80, ' ');
        return text;
    }
};

TEST_F(StatusLine, ATallConsoleShowsWhoIsOnAndTheCallerGetsNoneOfIt)
{
    const int AT = 5;
    std::string path = write("DOOR32.SYS", "2\n" + std::to_string(AT) + "\n0\nHarbour\n1\nAda Park\nadap\n10\n30\n1\n7\n");
    const std::string paint = scripted_screen("");
    const std::string down = scripted_screen("\x1b[B").substr(paint.size());
    const std::string line = padded(" On: adap   Node: 7   Minutes left: 30");
    for (unsigned short rows : {30, 25}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        int fds[2];
        socket_pair(fds);
        ChildSetup setup;
        setup.terminal = true;
        setup.rows = rows;
        setup.input = setup.output = Stream::terminal;
        setup.handed = {{fds[1], AT}};
        ChildProcess child({BINARY, "run", "--door32", path, EXAMPLE, "--console"}, setup);
        ::close(fds[1]);
        Peer peer(fds[0]);
        const std::string first = NEGOTIATION + FRAME_OPEN + paint;
        ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= first.size(); }));
        auto count = [&child](const std::string& text) {
            size_t n = 0;
            for (size_t at = 0; (at = child.screen().find(text, at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        // The line is drawn after each paint the console gets.
        auto drawn_after = [&child, &line](const std::string& paint_part) {
            size_t painted = child.screen().rfind(paint_part);
            return painted != std::string::npos && child.screen().rfind(line) > painted;
        };
        size_t drawn = 0;
        if (rows > 25) {
            ASSERT_TRUE(child.collect_until([&] { return drawn_after(paint); }, Milliseconds(5000)));
            drawn = count(line);
            VtermScreen console(rows, 80);
            console.feed(child.screen());
            EXPECT_EQ(console.row_text(26), line);
            EXPECT_EQ(console.cell(2, 26).foreground, 0);
            EXPECT_EQ(console.cell(2, 26).background, 7);
            EXPECT_EQ(console.text(3, 2, 11), "Open a file");
        }
        // Down struck by the caller: the paint, and the line drawn again.
        peer.send("\x1b[B");
        ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= first.size() + down.size(); }));
        if (rows > 25) {
            ASSERT_TRUE(child.collect_until([&] { return drawn_after(down) && count(line) == drawn + 1; },
                                            Milliseconds(5000)));
        }
        peer.send(B("\r\0"));
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), first + down + PLUGIN_END + FRAME_CLOSE);
        ChildEnd end = child.wait();
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.exit_code, 0);
        if (rows == 25) {
            EXPECT_EQ(count("Minutes left"), 0u);
        }
    }
}

// With a time limit the line's minute ticks share the loop's wake-up with
// the signals: a signal still ends the run in order.
TEST_F(StatusLine, ASignalEndsARunWhoseLineTicks)
{
    const int AT = 5;
    std::string path = write("DOOR32.SYS", "2\n" + std::to_string(AT) + "\n0\nHarbour\n1\nAda\nada\n10\n30\n1\n1\n");
    const std::string first = NEGOTIATION + FRAME_OPEN + scripted_screen("");
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signo));
        int fds[2];
        socket_pair(fds);
        ChildSetup setup;
        setup.terminal = true;
        setup.rows = 30;
        setup.input = setup.output = Stream::terminal;
        setup.handed = {{fds[1], AT}};
        ChildProcess child({BINARY, "run", "--door32", path, EXAMPLE, "--console"}, setup);
        ::close(fds[1]);
        Peer peer(fds[0]);
        ASSERT_TRUE(peer.read_until([&](const std::string& r) { return r.size() >= first.size(); }));
        ASSERT_TRUE(child.collect_until([&] { return child.screen().find("Minutes left: 30") != std::string::npos; },
                                        Milliseconds(5000)));
        child.signal(signo);
        ChildEnd end = child.wait();
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.signal, signo);
        ASSERT_TRUE(peer.read_to_end());
        EXPECT_EQ(peer.received(), first + FRAME_CLOSE);
        struct termios now;
        ASSERT_EQ(::tcgetattr(child.terminal_fd(), &now), 0);
        EXPECT_TRUE(same_modes(child.initial_modes(), now));
    }
}

TEST_F(StatusLine, ATelnetCallerIsNamedByThePeerAddress)
{
    int port = free_loopback_port();
    ChildSetup setup;
    setup.terminal = true;
    setup.rows = 30;
    setup.input = setup.output = Stream::terminal;
    ChildProcess listener({SOCKET_ACTIVATE_PROGRAM, "--accept", "--inetd", "-l", "127.0.0.1:" + std::to_string(port),
                           BINARY, "run", "--telnet", EXAMPLE, "--console"},
                          setup);
    ASSERT_TRUE(
        listener.collect_until([&] { return listener.err().find("Listening on") != std::string::npos; }, Milliseconds(5000)));
    int fd = connect_loopback(port, Milliseconds(5000));
    ASSERT_GE(fd, 0);
    struct sockaddr_in local {};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length), 0);
    const std::string line =
        padded(" On: 127.0.0.1 port " + std::to_string(ntohs(local.sin_port)) + "   Minutes left: no limit");
    Peer peer(fd);
    ASSERT_TRUE(listener.collect_until([&] { return listener.screen().find(line) != std::string::npos; },
                                       Milliseconds(5000)));
    peer.send(B("\r\0"));
    ASSERT_TRUE(peer.read_to_end());
    EXPECT_EQ(peer.received().find("Minutes left"), std::string::npos);
    VtermScreen console(30, 80);
    console.feed(listener.screen());
    EXPECT_EQ(console.row_text(26), line);
}

}  // namespace
}  // namespace lightbar::testing
