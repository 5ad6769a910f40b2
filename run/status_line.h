// The sysop's status line: on a console taller than the 25 rows the menu
// is drawn on, row 26 tells who is on, on which node, and the minutes the
// caller has left.  It is drawn on the console only, never sent to the
// caller nor into a copy of the paint: an output between the menu's paint
// and the caller's output that draws the line after each paint that
// reaches the console.
#pragma once

#include <optional>
#include <string>

#include "platform/host_services.h"
#include "screenmodel/screen_model.h"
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

class StatusLineOutput : public Output {
public:
    // Passes everything on to `next`; draws the line on `console` (-1:
    // none) when it is taller than 25 rows.
    StatusLineOutput(Output& next, int console, OnLine on, std::optional<session::Clock::time_point> time_up);

    void write(std::string_view bytes) override;
    void flush() override;

    // Whether the console has a row for the line.
    bool shown() const { return console_ >= 0; }

private:
    Output& next_;
    int console_;
    OnLine on_;
    std::optional<session::Clock::time_point> time_up_;
    screenmodel::ScreenModel model_;  // where the paint leaves the cursor and pen
    bool painted_ = true;              // the console has had bytes since the line was drawn
    std::string drawn_;                // the text drawn last
};

}  // namespace lightbar::run
