#pragma once

// A motion host on virtual time: `advance` moves the clock and runs the timers that came due, in
// order; reduce motion is a switch.

#include "App/Studio/Overlay/LayerMotion.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace obrisk::overlaytest {

class VirtualMotion : public LayerMotion::Motion {
public:
    double time = 100;
    bool reduced = false;

    double now() const override { return time; }
    bool reduceMotion() const override { return reduced; }
    void after(double seconds, std::function<void()> work) override {
        timers_.push_back({time + seconds, std::move(work)});
    }
    void advance(double seconds) {
        double until = time + seconds;
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == timers_.end() || next->due > until) {
                break;
            }
            Timer due = std::move(*next);
            timers_.erase(next);
            time = due.due;
            due.work();
        }
        time = until;
    }
    std::size_t pending() const { return timers_.size(); }

private:
    struct Timer {
        double due;
        std::function<void()> work;
    };
    std::vector<Timer> timers_;
};

} // namespace obrisk::overlaytest
