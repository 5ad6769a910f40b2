#include "run/caller_frame.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/key_forms.h"
#include "menu/menu_table.h"
#include "platform/linked_plugin.h"
#include "screenmodel/screen_model.h"
#include "signals/signals.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

constexpr char RESET[] = "\x1b[0m";
constexpr char CLEAR[] = "\x1b[2J";
constexpr char HOME[] = "\x1b[H";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";

// What the hook writes, prepared before it can be called: nothing in it
// allocates or blocks.
constexpr size_t MOST_FRAME_BYTES = 64;
struct Prepared {
    char bytes[MOST_FRAME_BYTES];
    size_t size = 0;
    int own[2] = {-1, -1};    // non-blocking descriptors of this process's own, or -1
    int given[2] = {-1, -1};  // a socket or a regular file is written on the caller's own descriptor
    bool socket[2] = {false, false};
};
Prepared prepared;
volatile sig_atomic_t frame_due = 0;

void write_prepared()
{
    if (!frame_due)
        return;
    frame_due = 0;
    for (int i = 0; i < 2; ++i) {
        if (prepared.socket[i])
            (void)::send(prepared.given[i], prepared.bytes, prepared.size, MSG_DONTWAIT | MSG_NOSIGNAL);
        else if (int fd = prepared.own[i] >= 0 ? prepared.own[i] : prepared.given[i]; fd >= 0) {
            // Best effort, as the send above: a frame that cannot be written
            // now is skipped (a variable, as _FORTIFY_SOURCE's warning on an
            // unused result takes no cast to void).
            ssize_t written = ::write(fd, prepared.bytes, prepared.size);
            (void)written;
        }
    }
}

void close_own()
{
    for (int& fd : prepared.own)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// `fd` made ready for a write that never blocks: a socket is sent to with
// MSG_DONTWAIT, a regular file (which never blocks) written where it
// stands; a terminal or a FIFO is opened afresh, non-blocking, so that the
// flags of a descriptor shared with another process stay as they are.
void prepare(int slot, int fd)
{
    prepared.own[slot] = prepared.given[slot] = -1;
    prepared.socket[slot] = false;
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return;
    if (S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode)) {
        prepared.socket[slot] = S_ISSOCK(info.st_mode);
        prepared.given[slot] = fd;
        return;
    }
    prepared.own[slot] = terminal::own_nonblocking(fd);
}

int lowest_menu_row(HostServices& host, const std::string& config)
{
    ScopedHost bound(host);
    reset_plugin_state();
    std::string name = config;
    load_menu_table(name.c_str());
    PluginSnapshot plugin = plugin_snapshot();
    reset_plugin_state();
    int lowest = 0;
    for (int m = 1; m <= plugin.selection.menu_count && m < MENU_SLOTS; ++m)
        if (plugin.table.item_count[m] > 0)
            lowest = std::max(lowest, plugin.table.row_base[m] + plugin.table.item_count[m]);
    return lowest;
}

int lowest_art_row(std::string_view art)
{
    screenmodel::ScreenModel model;
    model.feed(art);
    for (int row = screenmodel::SCREEN_ROWS; row >= 1; --row)
        for (int column = 1; column <= screenmodel::SCREEN_COLUMNS; ++column) {
            const screenmodel::Cell& cell = model.cell(column, row);
            if (cell.written && (cell.character != U' ' || cell.background != screenmodel::DEFAULT_BACKGROUND))
                return row;
        }
    return 0;
}

}  // namespace

std::string opening_frame(bool clear)
{
    return std::string(RESET) + NORMAL_KEY_MODES + (clear ? CLEAR : "") + HOME + HIDE_CURSOR;
}

std::string closing_frame(int lowest_row)
{
    std::string bytes = std::string(RESET) + SHOW_CURSOR;
    if (lowest_row <= 0)
        return bytes + HOME;
    // On the lowest row and one line on: below the screen's last row the
    // line feed scrolls, as a client's next line would.
    int row = std::min(lowest_row, screenmodel::SCREEN_ROWS);
    return bytes + "\x1b[" + std::to_string(row) + ";1H\r\n";
}

int lowest_drawn_row(HostServices& host, const std::string& config, std::string_view art)
{
    return std::max(lowest_menu_row(host, config), lowest_art_row(art));
}

ClosingFrame::~ClosingFrame()
{
    if (!armed_)
        return;
    signals::remove_restore(write_prepared);
    frame_due = 0;
    close_own();
}

bool ClosingFrame::arm(int out, int console, const std::string& bytes, std::string& error)
{
    prepared.size = std::min(bytes.size(), MOST_FRAME_BYTES);
    std::memcpy(prepared.bytes, bytes.data(), prepared.size);
    prepare(0, out);
    prepare(1, console);
    frame_due = 1;
    if (!signals::add_restore(write_prepared, error)) {
        frame_due = 0;
        close_own();
        return false;
    }
    armed_ = true;
    return true;
}

void ClosingFrame::keep_off_caller()
{
    if (prepared.own[0] >= 0)
        ::close(prepared.own[0]);
    prepare(0, -1);
}

void ClosingFrame::write_now() { write_prepared(); }

}  // namespace lightbar::run
