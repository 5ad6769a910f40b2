/*
 * Puts the program's prefix on each message, makes it terminal-safe, and reports a failed standard
 * output the same way.
 */
#include "run/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run/diagnostics.h"
#include "screenmodel/safe_text.h"

namespace lightbar::run {

void complain(std::string_view message)
{
    diagnostics::write_line("lightbar: " + screenmodel::terminal_safe(message));
}

void complain(std::string_view name, std::string_view reason)
{
    std::string message(name);
    message += ": ";
    message += reason;
    complain(message);
}

bool standard_output_written()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // Taken before complain(), whose own calls may change errno; EIO stands in when none was left.
    int reason = errno != 0 ? errno : EIO;
    complain("standard output", std::strerror(reason));
    return false;
}

}  // namespace lightbar::run
