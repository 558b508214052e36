#pragma once

// When the testbed screen draws: on a fixed grid of refreshes one interval apart from the first
// frame, as a display does. A change shows at the next refresh, never at once, so input that comes
// within one refresh (a tap's down and its up a millisecond later) shows in one frame, and a change
// after a quiet screen waits for its refresh as one during an animation does. Drawing time does
// not move the grid, and no refresh is drawn twice.
//
//   RefreshGrid grid(bootedAt, 16ms);
//   auto due = grid.dueAtOrAfter(now);     // when a change noticed now is drawn
//   if (now >= due) { grid.drew(due); draw(); }

#include <chrono>

namespace obrisk::testbed {

class RefreshGrid {
public:
    using Clock = std::chrono::steady_clock;

    RefreshGrid(Clock::time_point first, Clock::duration interval)
        : first_(first), interval_(interval), lastDrawn_(first) { }

    // The first refresh at or after `at` that has not been drawn for.
    Clock::time_point dueAtOrAfter(Clock::time_point at) const {
        if (at <= lastDrawn_) {
            return lastDrawn_ + interval_;
        }
        auto ticks = (at - first_ + interval_ - Clock::duration(1)) / interval_;
        auto tick = first_ + ticks * interval_;
        return tick > lastDrawn_ ? tick : lastDrawn_ + interval_;
    }
    void drew(Clock::time_point refresh) { lastDrawn_ = refresh; }

private:
    Clock::time_point first_;
    Clock::duration interval_;
    Clock::time_point lastDrawn_;
};

} // namespace obrisk::testbed
