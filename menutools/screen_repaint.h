// The screen as a run has drawn it, kept so that it can be drawn again: an
// output that feeds a screen model on its way to the terminal, and the bytes
// that paint that model onto a blank screen (after a suspended run resumes,
// when the shell has had the screen in between).
#pragma once

#include <string>
#include <string_view>

#include "menutools/screen_model.h"
#include "platform/host_services.h"

namespace lightbar::menutools {

class ModelledOutput : public Output {
public:
    explicit ModelledOutput(Output& next) : next_(next) {}

    void write(std::string_view bytes) override
    {
        model_.feed(bytes);
        next_.write(bytes);
    }
    void flush() override { next_.flush(); }

    const ScreenModel& model() const { return model_; }

private:
    Output& next_;
    ScreenModel model_;
};

// Cursor positions, renditions and characters that paint every cell drawn
// in `model`, in its colours, onto a blank screen, and leave the cursor
// where the model has it.
std::string repaint(const ScreenModel& model);

}  // namespace lightbar::menutools
