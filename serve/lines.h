// A call as the listener holds it, from the moment it takes a line (a
// node) to the line given back.  Not for use outside serve/.
#pragma once

#include <chrono>
#include <set>

#include "serve/addresses.h"
#include "serve/listener.h"

namespace lightbar::serve {

using Clock = std::chrono::steady_clock;

struct Session {
    Caller caller;
    Address16 address;  // as the limit per address counts it
    Clock::time_point start;
    bool logged = true;  // false for a balancer's own check
};

// The lines (nodes 1 to the most callers at once), taken lowest free
// first.  Only numbers given back are kept, so the lines cost what the
// callers on cost, not what the limit allows.
class Nodes {
public:
    explicit Nodes(unsigned most) : most_(most) {}
    bool full() const { return in_use_ >= most_; }
    int take()
    {
        ++in_use_;
        if (returned_.empty())
            return ++highest_;
        int node = *returned_.begin();
        returned_.erase(returned_.begin());
        return node;
    }
    void give_back(int node)
    {
        --in_use_;
        returned_.insert(node);
        // The highest lines given back are forgotten: none above the
        // highest line taken is kept.
        while (!returned_.empty() && *returned_.rbegin() == highest_) {
            returned_.erase(highest_);
            --highest_;
        }
    }

private:
    unsigned most_;
    unsigned in_use_ = 0;
    int highest_ = 0;  // the highest line taken and not given back since
    std::set<int> returned_;  // lines below it given back
};

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace lightbar::serve
