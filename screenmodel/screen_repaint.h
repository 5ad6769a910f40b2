// The screen as a run has drawn it, kept so that it can be drawn again: an
// output that feeds a screen model on its way to the terminal, and the bytes
// that paint that model onto a blank screen (after a suspended run resumes,
// when the shell has had the screen in between).
#pragma once

#include <string>
#include <string_view>

#include "screenmodel/screen_model.h"
#include "platform/host_services.h"

namespace lightbar::screenmodel {

class ModelledOutput : public Output {
public:
    explicit ModelledOutput(Output& next) : next_(next) {}

    // The bytes reach the model when it is asked for (or once 64 KiB have
    // gathered), not on their way out: the first paint does not wait for
    // the model.
    void write(std::string_view bytes) override
    {
        unmodelled_.append(bytes);
        if (unmodelled_.size() >= 65536)
            catch_up();
        next_.write(bytes);
    }
    void flush() override { next_.flush(); }

    const ScreenModel& model()
    {
        catch_up();
        return model_;
    }

private:
    void catch_up()
    {
        model_.feed(unmodelled_);
        unmodelled_.clear();
    }

    Output& next_;
    ScreenModel model_;
    std::string unmodelled_;
};

// Cursor positions, renditions and characters that paint every cell drawn
// in `model`, in its colours, onto a blank screen, and leave the cursor
// where the model has it.
std::string repaint(const ScreenModel& model);

}  // namespace lightbar::screenmodel
