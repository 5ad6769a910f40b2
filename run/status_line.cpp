#include "run/status_line.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>

#include "remote/door32.h"
#include "remote/peer_address.h"
#include "screenmodel/safe_text.h"
#include "signals/signals.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

// The line in reverse (black on light grey), then the pen and cursor the
// paint had.
constexpr char LINE_RENDITION[] = "\x1b[0;30;47m";


// The leading 0 resets what LINE_RENDITION set, and a negative digit is left out, so that colour
// stays at the terminal's default. Bold with foreground 3 and background 4 gives ESC[0;1;33;44m.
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
        // A drop file that cannot be loaded leaves the name empty and the node 0; the peer address
        // is not tried in its place.
        return on;
    }
    on.who = remote::peer_address(fd).text;
    return on;
}

std::string status_text(const OnLine& on, std::optional<long> minutes_left)
{
    std::string text = " On: " + (on.who.empty() ? std::string("(unknown)") : on.who);
    if (on.node > 0)
        text += "   Node: " + std::to_string(on.node);
    text += "   Minutes left: " + (minutes_left ? std::to_string(*minutes_left) : std::string("no limit"));
    // Escaped before the cut to the screen's width, since an escape can take more columns than the
    // byte it stands for.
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(time_up - now).count();
    // Rounds up: 60001 ms left gives 2, 60000 ms gives 1.
    return static_cast<long>((left + 59999) / 60000);
}

std::chrono::milliseconds until_minutes_change(session::Clock::time_point time_up, session::Clock::time_point now)
{
    using std::chrono::milliseconds;
    const milliseconds minute = std::chrono::minutes(1);
    milliseconds left = std::chrono::duration_cast<milliseconds>(time_up - now);
    if (left <= milliseconds(0))
        return minute;
    // With 150000 ms left the count is 3 and drops to 2 after 30000 ms. At exactly 120000 ms it
    // has just dropped, so a whole minute remains.
    milliseconds past = left % minute;
    return past == milliseconds(0) ? minute : past;
}

Ticks::~Ticks()
{
    if (set_ >= 0)
        ::close(set_);
    if (timer_ >= 0)
        ::close(timer_);
}

bool Ticks::attach(session::EventLoop& loop, std::chrono::nanoseconds first, std::chrono::seconds interval,
                   std::function<void()> tick, std::function<session::Verdict()> attend)
{
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    set_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (timer_ < 0 || set_ < 0)
        return false;
    // The steady clock is the monotonic one the timer counts.
    struct itimerspec when {};
    when.it_value.tv_sec = first.count() / 1000000000;
    when.it_value.tv_nsec = std::max<long>(first.count() % 1000000000, first.count() > 0 ? 0 : 1);
    when.it_interval.tv_sec = interval.count();
    struct epoll_event timer_event {}, signal_event {};
    timer_event.events = signal_event.events = EPOLLIN;
    timer_event.data.fd = timer_;
    signal_event.data.fd = signals::wake_fd();
    if (::timerfd_settime(timer_, 0, &when, nullptr) != 0 || ::epoll_ctl(set_, EPOLL_CTL_ADD, timer_, &timer_event) != 0 ||
        ::epoll_ctl(set_, EPOLL_CTL_ADD, signal_event.data.fd, &signal_event) != 0)
        return false;
    int timer = timer_;
    int wake = signal_event.data.fd;
    loop.wake_on(set_, [timer, wake, &loop, tick = std::move(tick), attend = std::move(attend)] {
        uint64_t expired = 0;
        if (::read(timer, &expired, sizeof expired) == sizeof expired)
            tick();
        char scratch[64];
        bool signalled = false;
        while (::read(wake, scratch, sizeof scratch) > 0)
            signalled = true;
        if (signalled || signals::caught())
            return attend();
        return loop.end_reason() == session::SessionEnd::none ? session::Verdict::go_on : session::Verdict::end_run;
    });
    return true;
}

bool MinuteTicks::attach(session::EventLoop& loop, session::Clock::time_point time_up, std::function<void()> tick,
                         std::function<session::Verdict()> attend)
{
    // Just past the change.
    std::chrono::nanoseconds first = until_minutes_change(time_up, session::Clock::now()) + std::chrono::nanoseconds(1);
    return ticks_.attach(loop, first, std::chrono::seconds(60), std::move(tick), std::move(attend));
}

StatusLineOutput::StatusLineOutput(Output& next, int console, OnLine on,
                                   std::optional<session::Clock::time_point> time_up)
    : next_(next), console_(-1), on_(std::move(on)), time_up_(time_up)
{
    struct winsize size {};
    if (console < 0 || ::ioctl(console, TIOCGWINSZ, &size) != 0 || size.ws_row < STATUS_ROW)
        return;
    // Written without blocking, on a descriptor of this process's own: a
    // console that takes nothing must not hold the session.
    console_ = terminal::own_nonblocking(console);
}

StatusLineOutput::~StatusLineOutput()
{
    if (console_ >= 0)
        ::close(console_);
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
    // Without new paint, a flush on a minute tick draws only if the text has changed.
    if (!painted_ && text == drawn_)
        return;
    std::string bytes = "\x1b[" + std::to_string(STATUS_ROW) + ";1H" + LINE_RENDITION + text + rendition_of(model_) +
                        "\x1b[" + std::to_string(model_.cursor_row()) + ";" +
                        std::to_string(model_.cursor_column()) + "H";
    // One write; a console that cannot take the whole line (it is not being
    // read) gets no more of it.
    if (::write(console_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(console_);
        // Final for this object: shown() turns false and the line is not tried again, while the
        // paint still goes on to next_.
        console_ = -1;
    }
    drawn_ = text;
    painted_ = false;
}

}  // namespace lightbar::run
