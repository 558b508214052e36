#pragma once

// When the testbed screen draws: on a grid of refreshes one interval apart, as a display does.
// Input's changes show at the next refresh, never at once, so input that comes within one refresh
// (a tap's down and its up a millisecond later) shows in one frame, and input after a quiet screen
// waits for its refresh as input during an animation does. Drawing time does not move the grid,
// and no refresh is drawn twice. A call's change on a quiet screen may be drawn at once, before the
// call is answered, and the grid then starts again from that frame.
//
//   RefreshGrid grid(bootedAt, 16ms);
//   auto due = grid.dueAtOrAfter(now);     // when input's change noticed now is drawn
//   if (now >= due) { grid.drew(due); draw(); }
//   if (grid.quietAt(now)) { grid = RefreshGrid(now, 16ms); draw(); }   // a call's change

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
    // Whether a whole interval has passed since the last frame.
    bool quietAt(Clock::time_point at) const { return at - lastDrawn_ >= interval_; }

private:
    Clock::time_point first_;
    Clock::duration interval_;
    Clock::time_point lastDrawn_;
};

} // namespace obrisk::testbed
