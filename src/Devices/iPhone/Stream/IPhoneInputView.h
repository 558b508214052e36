#pragma once

// The person's input over a bridged iPhone's picture. The bridge takes one finger, no scroll or
// pinch message, and keys as keyboard usages, so this view refuses the second finger, turns
// scrolling into a short one-finger drag that lifts 120 ms after the last step (or at the end of
// a trackpad gesture, or before the finger would leave the 0.02 to 0.98 band), and sends editing
// and arrow keys as usages (key message, action 0, meta 1; no key-up). It refuses real input while
// a self-test drives the app.
//
//   auto input = std::make_unique<IPhoneInputView>();
//   input->scheduleLift = [widget](auto delay, auto lift) { QTimer::singleShot(delay, widget, lift); };
//
// Main thread only.

#include "Devices/Stream/InputView.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace obrisk {

class IPhoneInputView final : public InputView {
public:
    static constexpr auto liftDelay = std::chrono::milliseconds(120);
    // A wheel line is this share of the picture's height, on both axes.
    static constexpr double lineFraction = 0.04;

    // Runs the action once after the delay, on the main thread; set by the widget. Without it a
    // scroll drag lifts after every step.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleLift;

    // The keyboard usage of an Android key code the widget's keys map to; none for the others.
    static std::optional<std::uint32_t> usage(std::uint32_t androidKeycode);
    void sendUsage(std::uint32_t usage);
    // Ends a scroll drag in progress with a touch up at its last point.
    void lift();

    bool acceptsSecondFinger() const override { return false; }
    bool guardsRealInput() const override { return true; }
    using InputView::scrollWheel;
    void scrollWheel(ShellPoint at, double dx, double dy, bool precise, ScrollPhase phase) override;
    void sendKeycode(std::uint32_t androidKeycode) override;
    void releaseTouches() override;

    const std::optional<ScreenFraction>& scrollPoint() const { return scrollPoint_; }

private:
    std::optional<ScreenFraction> scrollPoint_;
    // Counts lift schedules; a scheduled lift acts only while it is the newest.
    std::uint64_t liftGeneration_ = 0;
};

} // namespace obrisk
