#pragma once

// The agents' touches and keys on one simulator: gestures played on the digitizer in the interface
// orientation, hardware buttons, typed text, named keys with held modifiers and the clearing of a
// focused field. Each call is admitted through the controller's gate and refuses to send anything
// while another program holds the input on the legacy route.
//
//   SimAgentInput input(hid, route, isWatch, gate, orientation, clock, refreshAfterGesture);
//   co_await input.perform(ControlGesture::tap({0.5, 0.5}));   // admitted
//   co_await input.run(ControlGesture::longPress(icon, 800));  // inside a caller's admission
//
// Calls may overlap; the input orders what it sends. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class ControllerGate;
class SimHID;
class SimInputRoute;
class SimOrientationState;

class SimAgentInput {
public:
    static constexpr const char* takenOverText =
        "Xcode Device Hub or Simulator has this simulator's input, so nothing was sent. Choose Take Back "
        "in Obrisk Devices or close the other tool's view of it, then call again. Obrisk does not replay "
        "input.";
    static constexpr Clock::Duration takeoverMaxAge = std::chrono::seconds(2);

    // `orientation` gives the interface orientation the agents' points are meant in; `afterGesture`
    // runs once every gesture has ended, carried out or failed (it may have turned the app in front).
    SimAgentInput(std::shared_ptr<SimHID> hid, std::shared_ptr<SimInputRoute> route, bool isWatch,
                  ControllerGate& gate, const SimOrientationState& orientation, Clock& clock,
                  std::function<void()> afterGesture);

    bool isWatch() const noexcept { return isWatch_; }
    // Whether another program holds the input, as last read; nothing on the direct route or unread.
    std::optional<bool> takenOver() const;
    // Starts a background read of the input's owner, so that the next input call finds it fresh.
    void prewarmTakeover();
    // Fails with the takeover message when another program holds the input on the legacy route.
    boost::asio::awaitable<void> checkTakeover();
    boost::asio::awaitable<void> pause(Clock::Duration duration);

    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {});
    // Plays a gesture without admission of its own (its callers are admitted). A stop during a wait
    // between samples lifts the finger where it is and throws Cancelled.
    boost::asio::awaitable<void> run(ControlGesture gesture, std::stop_token stop = {});
    // A stop during one of the key's pauses ends it there with Cancelled; the rest is not sent.
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop = {});
    // A HID usage pressed and released 100 ms later, without admission or takeover check.
    void pressUsage(std::uint32_t page, std::uint32_t usage);
    boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                            std::stop_token stop = {});
    boost::asio::awaitable<void> type(std::string text, std::stop_token stop = {});
    // A stop while the select-all is held lets go of A and Command and deletes nothing.
    boost::asio::awaitable<void> clearFocusedField(ControlNode field, std::stop_token stop = {});

private:
    std::shared_ptr<SimHID> hid_;
    std::shared_ptr<SimInputRoute> route_;
    bool isWatch_;
    ControllerGate& gate_;
    const SimOrientationState& orientation_;
    Clock& clock_;
    std::function<void()> afterGesture_;
};

} // namespace obrisk
