#pragma once

// One live device's arbitration between a person's touches and an agent's gestures: a person's
// touch always wins. It stops the gesture in progress and keeps new gestures out until the person
// lets go. The device's controller (agent gestures) and its picture's input view (the person)
// share one gate.
//
//   gate.begin([&] { fingers.cancelAll(); gate.touchFeedback()->clear(); });   // throws busy
//   ... play the gesture, checking gate.interrupted() between samples ...
//   gate.finish();                          // the next gesture may begin
//
//   gate.personDown();                      // from the input view, before the person's touch-down
//   gate.personUp();                        // on the person's up or cancel
//
// Thread-safe: the lock is held for a few field accesses only; a cancel handler runs after it was
// released, on the thread of the person's touch. Light header.

#include "AgentWire/AgentWire.h"
#include "Devices/Contract/TouchFeedback.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace obrisk {

// The show-touches phase a touch action records.
TouchPhase touchPhaseOf(AgentWire::TouchAction action);

class InputGate {
public:
    static constexpr std::string_view personTouchingText = "A person is touching this device's screen.";
    static constexpr std::string_view otherGestureText = "Another gesture is in progress on this device.";
    static constexpr std::string_view tookOverText = "A person's touch took over from this gesture.";

    // `touchFeedback` records the contacts the show-touches overlay draws; a private log when absent.
    explicit InputGate(std::shared_ptr<TouchFeedback> touchFeedback = nullptr);
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    const std::shared_ptr<TouchFeedback>& touchFeedback() const noexcept { return touchFeedback_; }

    // Admits a new agent gesture and keeps its cancel handler, or throws ControlError busy (a
    // person touching first, then another gesture in progress). Clears the interrupted mark.
    // Returns the gesture's turn, for finish(turn).
    std::uint64_t begin(std::function<void()> cancel);
    // The gesture's end: its cancel handler is forgotten.
    void finish();
    // The end of the gesture admitted as `turn`: nothing when another gesture is in progress by
    // now, so a gesture that a person stopped cannot forget the next one's cancel handler.
    void finish(std::uint64_t turn);
    // Whether a person's touch stopped the gesture in progress (reset by the next begin).
    bool interrupted() const;

    // A person's finger went down on the picture: a gesture in progress is interrupted and its
    // cancel handler runs (after the lock is released); gestures stay out until personUp.
    void personDown();
    // The person's touch ended (up or cancel).
    void personUp();
    bool personTouching() const;
    // Whether an agent gesture is in progress.
    bool gestureInProgress() const;

private:
    std::shared_ptr<TouchFeedback> touchFeedback_;
    mutable std::mutex mutex_;
    bool personTouching_ = false;
    std::function<void()> cancelGesture_;
    bool interrupted_ = false;
    std::uint64_t turn_ = 0; // the last gesture admitted
};

} // namespace obrisk
