// The one raw mode of this program, for a terminal and a serial line alike:
// no echo, no line editing, no signal keys, no flow control, no translation
// of CR or NL in either direction; a read returns each byte as it comes.
#pragma once

#include <termios.h>

namespace lightbar::terminal {

inline struct termios raw_mode(const struct termios& mode)
{
    struct termios raw = mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace lightbar::terminal
