// A key source that plays back a fixed script of polls, for tests and for
// comparing hosts: each step answers one poll.  Once the script is used up
// it answers "no key" for `idle_polls` more polls, then hangs up.
#pragma once

#include <vector>

#include "host/keys.h"
#include "platform/host_services.h"

namespace lightbar {

struct ScriptStep {
    uint8_t character = 0;
    uint16_t console_key = 0;  // delivered through the kind-6 handler during this poll
};

class ScriptedKeys : public KeySource {
public:
    explicit ScriptedKeys(std::vector<ScriptStep> steps, long idle_polls = FAST_POLLS)
        : steps_(std::move(steps)), idle_polls_(idle_polls) {}

    Poll poll() override
    {
        if (next_ < steps_.size()) {
            const ScriptStep& step = steps_[next_++];
            return {step.character, step.console_key, false};
        }
        if (idle_ < idle_polls_) {
            ++idle_;
            return {};
        }
        Poll end;
        end.hang_up = true;
        return end;
    }

    size_t used() const { return next_; }

private:
    std::vector<ScriptStep> steps_;
    size_t next_ = 0;
    long idle_polls_;
    long idle_ = 0;
};

// Steps that type `text`, one character per poll.
inline std::vector<ScriptStep> typed(std::string_view text)
{
    std::vector<ScriptStep> steps;
    for (unsigned char c : text)
        steps.push_back({c, 0});
    return steps;
}

}  // namespace lightbar
