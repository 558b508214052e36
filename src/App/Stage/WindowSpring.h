#pragma once

// Spring animation of window frames, driven by the display's refresh ticks.
//
// A frame animates as four springs (centre x, centre y, width, height) of a unit mass with a
// response of 0.42 s and a damping fraction of 0.9. The toolkit side implements FramedWindow and
// calls tick() with each refresh's time stamp (seconds) while ticks are on.
//
//   WindowSpring spring(window, [] { return reduceMotion(); });
//   spring.move(target);          // animates, or jumps when motion is reduced or the window is hidden
//   spring.tick(timestamp);       // from the window's refresh ticks
//
// Light header: standard library only.

#include "App/Kit/Look/Spring.h"
#include "Devices/Contract/ShellGeometry.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace obrisk {

// What every window frame moves on.
inline constexpr Spring windowSpring{0.42, 0.9};

// The springs of one frame, in the order centre x, centre y, width, height.
using FrameSprings = std::array<SpringState, 4>;
FrameSprings restingSprings(const ShellRect& frame);
void aimSprings(FrameSprings& springs, const ShellRect& target);
ShellRect springFrame(const FrameSprings& springs);
bool springsSettled(const FrameSprings& springs);
// Moves the centre springs (value and target) by the distance the person dragged the window.
void shiftSprings(FrameSprings& springs, double dx, double dy);
// Advances every spring by the time since `lastTick` (1/120 s on the first tick, when it is 0) and
// remembers this tick's time stamp.
void advanceSprings(FrameSprings& springs, double& lastTick, double timestamp);

// The window a follower or a spring moves; the toolkit implements it. Frames are in screen points.
class FramedWindow {
public:
    virtual ~FramedWindow() = default;
    // False once the window is gone: every operation then does nothing.
    virtual bool exists() const = 0;
    virtual ShellRect frame() const = 0;
    // Sets the frame at once, without the toolkit's own animation.
    virtual void setFrame(const ShellRect& frame) = 0;
    // The visible frame of the window's screen (the main screen's when it has none); none when there
    // is no screen at all.
    virtual std::optional<ShellRect> visibleFrame() const = 0;
    // The window is on screen and not fully covered.
    virtual bool isVisible() const = 0;
    // Refresh ticks: the toolkit calls the animation's tick() with a time stamp in seconds while on.
    virtual void startTicks() = 0;
    virtual void stopTicks() = 0;
};

// The spring of one device window.
class WindowSpring {
public:
    WindowSpring(FramedWindow& window, std::function<bool()> reduceMotion);
    ~WindowSpring();
    WindowSpring(const WindowSpring&) = delete;
    WindowSpring& operator=(const WindowSpring&) = delete;

    // Animates the window to `target`; jumps when motion is reduced or the window is hidden.
    void move(const ShellRect& target);
    void stop();
    void tick(double timestamp);
    bool isMoving() const { return ticking_; }

private:
    FramedWindow& window_;
    std::function<bool()> reduceMotion_;
    std::optional<FrameSprings> springs_;
    bool ticking_ = false;
    double lastTick_ = 0;
    std::optional<ShellRect> lastSet_;
};

} // namespace obrisk
