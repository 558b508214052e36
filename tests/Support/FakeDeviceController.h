#pragma once

// A device controller for session tests: its answers are scripted, what it was asked is recorded.
//
//   auto device = std::make_shared<FakeDeviceController>(ControlDeviceKind::simulator, &clock);
//   device->screens = {screenA, screenB};          // snapshot() answers A, then B for every later read
//   device->frames = {"f1", "f1", "f2"};           // frameIdentity(); empty queue: no identity
//   device->pictures = {"p1"};                     // pictureIdentity(); empty: frameIdentity()
//   device->failNext("snapshot", ControlError::timedOut("slow"));   // the next snapshot fails once
//   device->failAlways("perform", ControlError::failed("no touch"));
//   device->takes["perform"] = 40ms;               // time the operation spends on the clock
//   device->holds["perform"] = OneShot<>();        // the operation waits until the test settles it
//   ... device->calls (operation names in order), device->gestures, device->count("snapshot")
//
// Every scripted operation goes through step(name): record, wait out `holds` and `takes`, then throw a
// scripted failure. Add overrides for further operations the same way.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::testing {

class FakeDeviceController : public virtual DeviceController {
public:
    explicit FakeDeviceController(ControlDeviceKind kind = ControlDeviceKind::simulator,
                                  Clock* clock = nullptr)
        : kind_(kind), clock_(clock) { }

    ControlDeviceKind kind() const override { return kind_; }

    // Scripts: each queue answers with its front entry and drops it, except the last entry, which
    // answers every later call.
    std::deque<ControlNode> screens; // snapshot(); alertSnapshot() too while alertScreens is empty
    std::deque<ControlNode> alertScreens; // alertSnapshot()
    std::deque<std::optional<std::string>> frames;
    std::deque<std::optional<std::string>> pictures;
    std::deque<ControlOCRResult> texts; // readText(); empty: refused as a device without OCR
    std::map<std::string, Clock::Duration, std::less<>> takes;
    std::map<std::string, OneShot<>, std::less<>> holds;
    Reasons declared;

    template <class Error>
    void failNext(const std::string& operation, Error error) {
        failOnce_[operation].push_back(std::make_exception_ptr(std::move(error)));
    }
    template <class Error>
    void failAlways(const std::string& operation, Error error) {
        failAlways_[operation] = std::make_exception_ptr(std::move(error));
    }
    void succeedAgain(const std::string& operation) {
        failOnce_.erase(operation);
        failAlways_.erase(operation);
    }

    // What was asked.
    std::vector<std::string> calls;
    std::vector<ControlGesture> gestures;
    // The stop of the call behind each gesture, in the same order.
    std::vector<std::stop_token> gestureStops;
    std::vector<ControlOCROptions> textOptions; // what each readText() was asked with
    std::size_t count(std::string_view operation) const;

    Reasons declaredUnsupported() const override { return declared; }
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    boost::asio::awaitable<std::optional<std::string>> pictureIdentity() override;
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;

protected:
    // Records the operation, waits for its hold and its time, then throws its scripted failure.
    boost::asio::awaitable<void> step(std::string operation);

    template <class T>
    static T next(std::deque<T>& queue, T fallback) {
        if (queue.empty()) {
            return fallback;
        }
        T value = queue.front();
        if (queue.size() > 1) {
            queue.pop_front();
        }
        return value;
    }

private:
    ControlDeviceKind kind_;
    Clock* clock_;
    std::map<std::string, std::deque<std::exception_ptr>, std::less<>> failOnce_;
    std::map<std::string, std::exception_ptr, std::less<>> failAlways_;
};

// A fake whose element-tree reader can be restarted ("restartAccessibilityReader" in calls; script
// its failures and time like any other operation).
class FakeRecoveringController : public FakeDeviceController, public DeviceAccessibilityRecovering {
public:
    using FakeDeviceController::FakeDeviceController;
    boost::asio::awaitable<void> restartAccessibilityReader() override;
};

} // namespace obrisk::testing
