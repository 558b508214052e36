#pragma once

// Keeps the borderless stage window exactly as large as the device picture plus the stage's fixed
// bands and the open side panes, growing and shrinking around the picture while the picture keeps
// its place on the screen; in full-window mode it heads for the fixed frame the mode controller
// gives it instead. Moves at once or with the window spring.
//
//   WindowFollower follower(window, {.facts = ..., .notePicture = ..., .reduceMotion = ...});
//   follower.follow(true);      // after a zoom, a screen change, a layout change
//   follower.probe();           // every 0.1 s from the toolkit's timer: follows while live and visible
//   follower.tick(timestamp);   // from the window's refresh ticks while it animates
//
// Main thread only. Light header: standard library only.

#include "App/Stage/StageLayout.h"
#include "App/Stage/WindowSpring.h"

#include <functional>
#include <optional>

namespace obrisk {

class WindowFollower {
public:
    // What the follower reads of the model, each time it follows.
    struct Facts {
        bool live = false; // the shown device is live
        bool stageVisible = true; // the stage window is on screen
        bool choosingDevice = false; // the welcome card shows: idle, nothing selected, no pane
        double longEdge = 780; // the person's preferred long edge of the device on the stage
        std::optional<ShellSize> picture{}; // the shown picture's size, when one is known
        StageLayout::SideExtra extra{}; // the open side panes' widening
    };

    struct Source {
        std::function<Facts()> facts{};
        // Stores a newly seen picture size in the model (which tells its observers when it differs).
        std::function<void(ShellSize)> notePicture{};
        // Asks a live simulator for its orientation and turns the screen view to it.
        std::function<void()> refreshOrientation{};
        std::function<bool()> reduceMotion{};
    };

    // A device drawn smaller than this long edge would be useless: the fitting scale stops here
    // even on a screen narrower than the stage's side slots.
    static constexpr double smallestPhoneEdge = 160;

    // Follows once, without animation.
    WindowFollower(FramedWindow& window, Source source);
    ~WindowFollower();
    WindowFollower(const WindowFollower&) = delete;
    WindowFollower& operator=(const WindowFollower&) = delete;

    void follow(bool animated);
    // The 0.1 s poll: follows with animation while the shown device is live and the stage visible.
    void probe();
    void tick(double timestamp);
    // A hidden window ends a running animation on its target at once.
    void finishIfHidden();

    bool isMoving() const { return ticking_; }
    // Full-window mode: the target, whatever the picture.
    void setFixedFrame(std::optional<ShellRect> frame) { fixedFrame_ = frame; }
    const std::optional<ShellRect>& fixedFrame() const { return fixedFrame_; }
    // A one-shot centre for the next compact target.
    void setAnchor(std::optional<ShellPoint> anchor) { anchor_ = anchor; }
    void setSettledTarget(std::optional<ShellRect> target) { settledTarget_ = target; }
    const std::optional<ShellRect>& settledTarget() const { return settledTarget_; }

    // The compact stage frame for a phone of size `phone` centred (without its side panes) on
    // `centre` in the visible frame.
    static ShellRect compactFrame(ShellRect visible, ShellSize phone, StageLayout::SideExtra extra,
                                  ShellPoint centre);

private:
    ShellPoint compactCentre();
    void startTicks();
    void stopTicks();

    FramedWindow& window_;
    Source source_;
    std::optional<FrameSprings> springs_;
    std::optional<ShellRect> lastSet_;
    bool ticking_ = false;
    double lastTick_ = 0;
    std::optional<ShellRect> settledTarget_;
    std::optional<ShellRect> fixedFrame_;
    std::optional<ShellPoint> anchor_;
    StageLayout::SideExtra appliedExtra_;
};

} // namespace obrisk
