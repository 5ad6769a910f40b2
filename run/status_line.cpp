#include "run/status_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "remote/door32.h"
#include "screenmodel/safe_text.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

// The line in reverse (black on light grey), then the pen and cursor the
// paint had.
constexpr char LINE_RENDITION[] = "\x1b[0;30;47m";

std::string peer_address(int fd)
{
    struct sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + " port " + std::to_string(ntohs(in->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return std::string(text) + " port " + std::to_string(ntohs(in6->sin6_port));
    }
    return "";
}

std::string rendition_of(const screenmodel::ScreenModel& model)
{
    std::string sgr = "\x1b[0";
    if (model.bold())
        sgr += ";1";
    if (model.foreground_digit() >= 0)
        sgr += ";3" + std::to_string(model.foreground_digit());
    if (model.background_digit() >= 0)
        sgr += ";4" + std::to_string(model.background_digit());
    return sgr + "m";
}

}  // namespace

OnLine on_line(const std::string& door32, int fd)
{
    OnLine on;
    if (!door32.empty()) {
        remote::DropFile drop;
        std::string used, error;
        if (remote::load_door32(door32, drop, used, error)) {
            on.who = drop.alias.empty() ? drop.real_name : drop.alias;
            on.node = drop.node;
        }
        return on;
    }
    on.who = peer_address(fd);
    return on;
}

std::string status_text(const OnLine& on, std::optional<long> minutes_left)
{
    std::string text = " On: " + (on.who.empty() ? std::string("(unknown)") : on.who);
    if (on.node > 0)
        text += "   Node: " + std::to_string(on.node);
    text += "   Minutes left: " + (minutes_left ? std::to_string(*minutes_left) : std::string("no limit"));
    text = screenmodel::terminal_safe(text);
    // Each byte of the safe text is one column (outside bytes were escaped
    // as ASCII; the caller's name may be UTF-8, counted by its bytes here).
    text.resize(screenmodel::SCREEN_COLUMNS, ' ');
    return text;
}

long minutes_left(session::Clock::time_point time_up, session::Clock::time_point now)
{
    if (time_up <= now)
        return 0;
    auto left = std::chrono::duration_cast<std::chrono::seconds>(time_up - now).count();
    return static_cast<long>((left + 59) / 60);
}

StatusLineOutput::StatusLineOutput(Output& next, int console, OnLine on,
                                   std::optional<session::Clock::time_point> time_up)
    : next_(next), console_(-1), on_(std::move(on)), time_up_(time_up)
{
    struct winsize size {};
    if (console >= 0 && ::ioctl(console, TIOCGWINSZ, &size) == 0 && size.ws_row >= STATUS_ROW)
        console_ = console;
}

void StatusLineOutput::write(std::string_view bytes)
{
    next_.write(bytes);
    if (console_ < 0 || bytes.empty())
        return;
    model_.feed(bytes);
    painted_ = true;
}

void StatusLineOutput::flush()
{
    next_.flush();
    if (console_ < 0)
        return;
    std::optional<long> left;
    if (time_up_)
        left = minutes_left(*time_up_, session::Clock::now());
    std::string text = status_text(on_, left);
    if (!painted_ && text == drawn_)
        return;
    std::string bytes = "\x1b[" + std::to_string(STATUS_ROW) + ";1H" + LINE_RENDITION + text + rendition_of(model_) +
                        "\x1b[" + std::to_string(model_.cursor_row()) + ";" +
                        std::to_string(model_.cursor_column()) + "H";
    terminal::write_fully(console_, bytes);  // a failed write to the console is no failure
    drawn_ = text;
    painted_ = false;
}

}  // namespace lightbar::run
