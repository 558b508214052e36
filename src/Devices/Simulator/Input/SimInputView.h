#pragma once

// The person's mouse, trackpad and keyboard input over a simulator's picture, handed to the
// simulator's HID input. The window's view calls these with points as fractions of the shown
// picture (x from its left, y from its top); they are mapped here into the device's portrait
// screen through the current orientation.
//
//   SimInputView input;
//   input.hid = std::make_shared<SimHIDInput>(hid);      // set once input has started
//   input.orientation = [&] { return screen.orientation(); };
//   input.sendTouch(SimInputView::Action::down, 0.25, 0.5);
//   input.sendText("Hi!");          // shift, H, shift up; i; shift, 1, shift up
//
// Nothing here waits: every step is queued on the input's own queue, so the person's input reaches
// the simulator in the order it was made. Main thread only.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/TouchFeedback.h"
#include "Devices/Simulator/Input/SimHID.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace obrisk {

// What the input view needs of the simulator's HID input (SimHIDInput serves it over SimHID).
class SimInputSink {
public:
    virtual ~SimInputSink() = default;
    virtual void touch(SimHID::Phase phase, double x, double y, std::optional<SimHID::Point> second,
                       SimHID::AfterDispatch afterDispatch) = 0;
    virtual void usage(std::uint32_t page, std::uint32_t usage, bool isDown) = 0;
    virtual void crown(double delta, int pieces) = 0;
    virtual bool usesDTUHID() const = 0;
    virtual TouchFeedback& touchFeedback() = 0;
};

class SimHIDInput final : public SimInputSink {
public:
    explicit SimHIDInput(std::shared_ptr<SimHID> hid) : hid_(std::move(hid)) { }
    void touch(SimHID::Phase phase, double x, double y, std::optional<SimHID::Point> second,
               SimHID::AfterDispatch afterDispatch) override {
        hid_->touch(phase, x, y, second, std::move(afterDispatch));
    }
    void usage(std::uint32_t page, std::uint32_t usage, bool isDown) override {
        hid_->usage(page, usage, isDown);
    }
    void crown(double delta, int pieces) override { hid_->crown(delta, pieces); }
    bool usesDTUHID() const override { return hid_->usesDTUHID(); }
    TouchFeedback& touchFeedback() override { return hid_->touchFeedback(); }

private:
    std::shared_ptr<SimHID> hid_;
};

class SimInputView {
public:
    // The touch actions of the window's views: down 0, up 1, move 2, cancel 3.
    enum class Action { down = 0, up = 1, move = 2, cancel = 3 };

    std::shared_ptr<SimInputSink> hid;
    std::function<ControlOrientation()> orientation = [] { return ControlOrientation::portrait; };
    std::function<void()> onSkippedText;
    std::function<void()> onTouchDown;
    bool turnsCrown = false;

    void sendTouch(Action action, double x, double y);
    void sendFingers(Action action, SimHID::Point first, SimHID::Point second);
    bool acceptsSecondFinger() const { return hid && hid->usesDTUHID(); }
    void sendUsage(std::uint32_t usage);
    void sendText(std::string_view text);
    // A trackpad scroll on a watch: a crown turn. Momentum and scripted-input-blocked events are
    // ignored by the caller's flags. Returns whether the event was taken as a crown turn.
    bool scrollCrown(double scrollingDeltaY, bool precise, bool hasMomentum);
    // The wheel or a two-finger trackpad scroll over a phone's picture: the content moves as under a
    // finger dragged by (dx, dy), fractions of the shown picture, from `at`. A trackpad's phases
    // make one long drag (began opens it, changed moves it, ended lifts it; momentum is left to the
    // phone's own fling); a wheel's notches, which have no phase, are one short swipe each. Nothing
    // while the mouse holds a touch. Returns whether the event was used.
    enum class ScrollPhase { none, began, changed, ended, momentum };
    bool scrollPicture(SimHID::Point at, double dx, double dy, ScrollPhase phase);
    // Ends a touch in progress (a cancel at its last point); nothing when none is held.
    void releaseTouches();
    // The channel of the input when there is one, else the view's own.
    TouchFeedback& touchFeedback();

    SimHID::Point last() const { return last_; }
    // Shown-picture point to device point by the current orientation.
    static SimHID::Point toDevice(ControlOrientation orientation, double x, double y);

private:
    // The after-dispatch step recording one human touch phase for the show-touches overlay.
    SimHID::AfterDispatch feedbackStep(Action action, int pointer, double x, double y);

    SimHID::Point last_{0, 0};
    SimHID::Point lastShown_{0, 0};
    bool touching_ = false;
    bool scrolling_ = false;
    SimHID::Point scrollAt_{0, 0};
    std::optional<std::uint64_t> humanFeedbackGeneration_;
    TouchFeedbackLog fallback_;
};

} // namespace obrisk
