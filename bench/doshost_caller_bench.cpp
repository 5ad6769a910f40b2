// What a caller on LBHOST's serial line waits for, under DOSBox: from the
// call (the caller's first key; DOSBox's nullmodem raises no carrier) to
// the last byte of the first paint, for 1 menu of 3 items and 9 menus of 23;
// a move's round trip (Down sent to both repaints received); a lone Esc's
// wait; the bytes on the wire per move.  Each figure from calls in DOSBox sessions of their
// own, one after the other; the sysop's mirror goes to the local screen.
//   doshost_caller_bench [CALLS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/doshost/dos_test_support.h"
#include "tests/doshost/telnet_caller.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace lightbar::dostest;

namespace {

constexpr int MOVES = 10;
const std::string DOWN = "\x1b[B";
const std::string CLOSING = "\x1b[0;30m\x1b[40m";  // foreground and background 0 before a hand-back

std::string small_menu()
{
    return "foretag=15\nbacktag=1\nforeuntag=7\nbackuntag=0\nmenus=1\nmenux1=3\nmenuy1=2\nmenu1items=3\n"
           "menu1_A=Open\nkey1_A=o\nmenu1_B=Save\nkey1_B=s\nmenu1_C=Quit\nkey1_C=q\n";
}

// Bytes the caller receives for `downs` Down keys: LBHOST's opening and
// what the native host paints.
size_t painted(const fs::path& config, int downs)
{
    std::string keys;
    for (int i = 0; i < downs; ++i)
        keys += DOWN;
    return caller_frame_open.size() + run_native(config, lightbar::typed(keys)).screen.size();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    std::vector<double> first_paint, moves, lone_esc;
    size_t paint_bytes = 0, move_bytes = 0;
    int failed = 0;
};

void one_call(const std::string& config, Figures& f)
{
    std::string pattern = lightbar::testing::temporary_directory() + "/lbhost-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        ++f.failed;
        return;
    }
    fs::path dir = pattern;
    write_file(dir / "MENU.CFG", config);
    fs::copy_file(LBHOST_COM, dir / "LBHOST.COM");
    fs::copy_file(LIGHTBAR_IMAGE, dir / "LIGHTBAR.EXE");
    write_file(dir / "RUN.BAT", dos_lines("@ECHO OFF\nCLS\nLBHOST /C:1 LIGHTBAR.EXE MENU.CFG\n"));
    std::vector<size_t> after(MOVES + 1);
    for (int k = 0; k <= MOVES; ++k)
        after[k] = painted(dir / "MENU.CFG", k);
    f.paint_bytes = after[0];
    f.move_bytes = after[1] - after[0];
    {
        ReservedPort reserved;
        int port = reserved.port();
        DosBoxSession dosbox(dir, port);
        TelnetCaller caller;
        bool ok = caller.call(port, Milliseconds(30000), [&] { return dosbox.batch_done(); });
        // LBHOST is waiting for the call long before this (DOSBox starts in
        // well under a second); the figure starts at the call.
        std::this_thread::sleep_for(Milliseconds(1500));
        Clock::time_point call = Clock::now();
        ok = ok && caller.send("\r") && caller.receive_until(after[0], Milliseconds(30000));
        if (ok)
            f.first_paint.push_back(ms(caller.last_arrival() - call));
        for (int k = 1; ok && k <= MOVES; ++k) {
            Clock::time_point sent = Clock::now();
            ok = caller.send(DOWN) && caller.receive_until(after[k], Milliseconds(30000));
            if (ok)
                f.moves.push_back(ms(caller.last_arrival() - sent));
        }
        // A lone Esc: handed back (with the closing colours) after the
        // menu's 1000-poll wait.
        Clock::time_point esc = Clock::now();
        ok = ok && caller.send("\x1b") && caller.receive_until(after[MOVES] + CLOSING.size(), Milliseconds(30000));
        if (ok)
            f.lone_esc.push_back(ms(caller.last_arrival() - esc));
        caller.receive_to_end(Milliseconds(30000));
        if (!ok)
            ++f.failed;
    }
    fs::remove_all(dir);
}

std::string summary(std::vector<double> v)
{
    if (v.empty())
        return "no figure";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms (%.1f-%.1f, %zu)", v[v.size() / 2], v.front(), v.back(), v.size());
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    struct Menu {
        const char* name;
        std::string config;
        Figures figures;
    } menus[] = {{"1 menu of 3 items", small_menu(), {}}, {"9 menus of 23 items", full_grid(), {}}};
    for (Menu& m : menus)
        for (int i = 0; i < calls; ++i)
            one_call(m.config, m.figures);
    std::printf("LBHOST /C:1 under DOSBox 0.74 (nullmodem, telnet, 115200 baud), %d calls each\n", calls);
    for (const Menu& m : menus) {
        std::printf("%s:\n", m.name);
        std::printf("  call to end of first paint (%zu bytes): %s\n", m.figures.paint_bytes,
                    summary(m.figures.first_paint).c_str());
        std::printf("  a move's round trip (Down sent, both repaints in): %s\n", summary(m.figures.moves).c_str());
        std::printf("  a lone Esc sent to the hand-back's last byte in: %s\n", summary(m.figures.lone_esc).c_str());
        std::printf("  bytes on the wire per move: %zu (ESC [ B: 3 from the caller)\n", m.figures.move_bytes);
        if (m.figures.failed)
            std::printf("  %d calls did not complete\n", m.figures.failed);
    }
    return 0;
}
