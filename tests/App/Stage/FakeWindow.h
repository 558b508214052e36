#pragma once

// A window for the follower, the springs and the mode controller: it keeps its frame as the
// toolkit would (whole points), says whether it is visible, and counts refresh-tick requests.

#include "App/Stage/WindowMode.h"
#include "App/Stage/WindowSpring.h"

#include <cmath>
#include <optional>

namespace obrisk::test {

class FakeWindow : public FramedWindow, public ModeWindow {
public:
    explicit FakeWindow(ShellRect frame, std::optional<ShellRect> screen = ShellRect{0, 0, 1440, 875})
        : frame_(frame), screen_(screen) { }

    bool exists() const override { return exists_; }
    ShellRect frame() const override { return frame_; }
    void setFrame(const ShellRect& frame) override {
        // Windows sit on whole points.
        frame_ = {std::round(frame.x), std::round(frame.y), std::round(frame.width),
                  std::round(frame.height)};
        ++frameSets;
    }
    std::optional<ShellRect> visibleFrame() const override { return screen_; }
    bool isVisible() const override { return visible_; }
    void startTicks() override { ticking = true; }
    void stopTicks() override { ticking = false; }
    void becomeFullWindow() override { full = true; }
    void becomeCompact() override { full = false; }

    // The person moves or resizes the window.
    void drag(ShellRect frame) { frame_ = frame; }
    void setVisible(bool visible) { visible_ = visible; }
    void close() { exists_ = false; }
    void setScreen(std::optional<ShellRect> screen) { screen_ = screen; }

    bool ticking = false;
    bool full = false;
    int frameSets = 0;

private:
    ShellRect frame_;
    std::optional<ShellRect> screen_;
    bool visible_ = true;
    bool exists_ = true;
};

// Ticks a follower or spring at 120 Hz until it stops or `seconds` pass; returns the ticks run.
template <class Animated>
int runTicks(Animated& animated, FakeWindow& window, double seconds = 5, double start = 100) {
    int ticks = 0;
    for (double t = start; window.ticking && t < start + seconds; t += 1.0 / 120) {
        animated.tick(t);
        ++ticks;
    }
    return ticks;
}

} // namespace obrisk::test
