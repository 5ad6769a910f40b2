// The sysop's status line: on a console taller than the 25 rows the menu
// is drawn on, row 26 tells who is on, on which node, and the minutes the
// caller has left.  It is drawn on the console only, never sent to the
// caller nor into a copy of the paint: an output between the menu's paint
// and the caller's output that draws the line after each paint that
// reaches the console.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/host_services.h"
#include "screenmodel/screen_model.h"
#include "session/event_loop.h"
#include "session/pacing.h"

namespace lightbar::run {

constexpr int STATUS_ROW = screenmodel::SCREEN_ROWS + 1;

struct OnLine {
    std::string who;  // the caller's alias (or name), or the peer's address
    long node = 0;    // 0: none known
};

// Who is on: the alias of the drop file `door32`, or, without one, the
// peer address of the connection `fd` ("" when it has none).
OnLine on_line(const std::string& door32, int fd);

// The line's text, made terminal-safe and cut or padded to 80 columns;
// `minutes_left` none: no time limit.
std::string status_text(const OnLine& on, std::optional<long> minutes_left);

// The minutes left until `time_up` at `now`, a part minute counting whole.
long minutes_left(session::Clock::time_point time_up, session::Clock::time_point now);
// How long after `now` that count next goes down (then once a minute).
std::chrono::milliseconds until_minutes_change(session::Clock::time_point time_up, session::Clock::time_point now);

class StatusLineOutput : public Output {
public:
    // Passes everything on to `next`; draws the line on `console` (-1:
    // none) when it is taller than 25 rows.
    StatusLineOutput(Output& next, int console, OnLine on, std::optional<session::Clock::time_point> time_up);
    ~StatusLineOutput() override;
    StatusLineOutput(const StatusLineOutput&) = delete;
    StatusLineOutput& operator=(const StatusLineOutput&) = delete;

    void write(std::string_view bytes) override;
    void flush() override;

    // Whether the console has a row for the line.
    bool shown() const { return console_ >= 0; }
    std::optional<session::Clock::time_point> time_up() const { return time_up_; }

private:
    Output& next_;
    int console_;
    OnLine on_;
    std::optional<session::Clock::time_point> time_up_;
    screenmodel::ScreenModel model_;  // where the paint leaves the cursor and pen
    bool painted_ = true;              // the console has had bytes since the line was drawn
    std::string drawn_;                // the text drawn last
};

// A timer on a session's loop: `tick` first after `first`, then every
// `interval`; `attend` when a signal has been caught, as the loop called it
// before.  A tick that ends the session ends the wait.  The loop has one
// descriptor for what wakes it besides the input: the ticks and the caught
// signals are both watched through it (an epoll set).
class Ticks {
public:
    Ticks() = default;
    ~Ticks();
    Ticks(const Ticks&) = delete;
    Ticks& operator=(const Ticks&) = delete;

    // False when the timer cannot be made (then nothing changes).
    bool attach(session::EventLoop& loop, std::chrono::nanoseconds first, std::chrono::seconds interval,
                std::function<void()> tick, std::function<session::Verdict()> attend);

private:
    int timer_ = -1;
    int set_ = -1;
};

// One wake-up a minute, when the minutes left go down, for the line to be
// drawn again while no key comes.
class MinuteTicks {
public:
    // From now until `time_up`: `tick` at each change of the minutes left;
    // `attend` when a signal has been caught, as the loop called it before.
    // False when the timer cannot be made (then nothing changes).
    bool attach(session::EventLoop& loop, session::Clock::time_point time_up, std::function<void()> tick,
                std::function<session::Verdict()> attend);

private:
    Ticks ticks_;
};

}  // namespace lightbar::run
