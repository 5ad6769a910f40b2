// The caller's screen around the menu, as the native host frames a served
// run: before the first paint the attributes are reset, normal cursor-key
// and keypad modes set (so the caller's arrows come as ESC [ A..D), the
// screen cleared and the cursor homed and hidden; when LBHOST ends (a hand-back, a
// hang-up, the idle limit) the attributes are reset and the cursor shown
// on a line of its own below everything the menu draws: the screen's last
// row and one line on, so that what the caller's client prints next is
// readable.  (The native host puts it right below the lowest menu; LBHOST,
// in one 64K segment, does not reckon the rows.)  The frame goes to the
// caller only: the /S file and the local screen hold the menu's own bytes.
#include "doshost/host.h"
#include "host/key_forms.h"

namespace doshost {
namespace {

constexpr char RESET[] = "\x1b[0m";
constexpr char CLEAR_HOME_HIDE[] = "\x1b[2J\x1b[H\x1b[?25l";
constexpr char CLOSING[] = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";

bool framed;

}  // namespace

void open_caller_screen()
{
    Caller& caller = session.caller;
    if (!caller.line.is_open() || caller.carrier_lost)
        return;
    send_to_caller(RESET, sizeof RESET - 1);
    send_to_caller(NORMAL_KEY_MODES, sizeof NORMAL_KEY_MODES - 1);
    send_to_caller(CLEAR_HOME_HIDE, sizeof CLEAR_HOME_HIDE - 1);
    framed = true;
}

void close_caller_screen()
{
    if (!framed)
        return;
    framed = false;
    send_to_caller(CLOSING, sizeof CLOSING - 1);
}

}  // namespace doshost
