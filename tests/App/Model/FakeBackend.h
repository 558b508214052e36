#pragma once

// A scriptable device backend for the model's tests: how its start and stop end, an end reported
// while it starts, a start held until the test lets it go, a reconnecting link, a controller, and
// a surface with a touch-feedback channel. Android and simulator flavours play their roles.

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::modeltest {

// The show-touches channel of a fake surface: nothing observes it, so it never needs a running loop.
inline std::shared_ptr<TouchFeedbackChannel> makeTouchChannel() {
    static LoopMainExecutor idle;
    return TouchFeedbackChannel::create(idle);
}

struct FakeSurface : DeviceSurface {
    std::shared_ptr<TouchFeedbackChannel> channel = makeTouchChannel();
    std::optional<PictureSize> size;
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return channel; }
    std::optional<PictureSize> videoSize() const override { return size; }
};

class FakeBackend : public virtual DeviceBackend {
public:
    // What start() does, in order: report an end, wait for `startGate`, fail.
    std::optional<std::string> endDuringStart;
    bool holdStart = false;
    OneShot<> startGate;
    std::exception_ptr startFailure;
    std::exception_ptr stopFailure;
    bool holdStop = false;
    OneShot<> stopGate;
    bool reconnecting = false;
    // cancelStart() ends a held start with Cancelled, as a backend that can give up its wait does.
    bool cancelable = false;
    int cancels = 0;
    std::shared_ptr<DeviceController> controllerValue;
    std::optional<std::string> link;
    std::shared_ptr<FakeSurface> surfaceValue = std::make_shared<FakeSurface>();

    int starts = 0;
    int stops = 0;
    int focuses = 0;
    std::vector<HardwareButton> presses;
    RasterImage picture = RasterImage::filled(2, 4);

    std::shared_ptr<DeviceSurface> surface() const override { return surfaceValue; }
    boost::asio::awaitable<void> start() override {
        ++starts;
        if (endDuringStart && onEnd) {
            onEnd(*endDuringStart);
        }
        if (holdStart) {
            co_await startGate.value();
        }
        if (startFailure) {
            std::rethrow_exception(startFailure);
        }
    }
    void cancelStart() override {
        ++cancels;
        if (cancelable) {
            startFailure = std::make_exception_ptr(Cancelled());
            startGate.settle();
        }
    }
    boost::asio::awaitable<void> stop() override {
        ++stops;
        if (holdStop) {
            co_await stopGate.value();
        }
        if (stopFailure) {
            std::rethrow_exception(stopFailure);
        }
    }
    void focus() override { ++focuses; }
    void press(HardwareButton button) override { presses.push_back(button); }
    boost::asio::awaitable<RasterImage> screenshot() override { co_return picture; }
    std::shared_ptr<DeviceController> controller() const override { return controllerValue; }
    std::optional<std::string> linkName() const override { return link; }
    bool isReconnecting() const override { return reconnecting; }

    // The stream ends without being asked to.
    void end(const std::string& reason) {
        if (onEnd) {
            onEnd(reason);
        }
    }
};

class FakeAndroidBackend : public FakeBackend,
                           public AndroidConnectionReporting,
                           public AndroidLinkReporting {
public:
    explicit FakeAndroidBackend(DeviceKind kind = DeviceKind::androidPhone) : kind(kind) { }
    DeviceKind kind;
    bool gone = false;
    int prepares = 0;
    DeviceKind deviceKind() const override { return kind; }
    boost::asio::awaitable<void> prepareForTeardown() override {
        ++prepares;
        co_return;
    }
    bool deviceConfirmedGone() const override { return gone; }
    // The quit its teardown follows.
    std::stop_token quitting;
    void followQuit(std::stop_token quit) override { quitting = std::move(quit); }
};

class FakeSimulatorBackend : public FakeBackend, public SimulatorScreenBackend {
public:
    std::optional<ControlOrientation> orientation;
    int shakes = 0;
    int routeChecks = 0;
    int routeResets = 0;
    int orientationFollows = 0;
    std::optional<double> scale;
    std::optional<ControlOrientation> reportedOrientation() const override { return orientation; }
    void followOrientation() override { ++orientationFollows; }
    std::optional<double> pointScale() const override { return scale; }
    void shake() override { ++shakes; }
    void checkInputRoute() override { ++routeChecks; }
    void resetInputRoute() override { ++routeResets; }
};

inline std::exception_ptr cleanupUnconfirmed(const std::string& message) {
    return std::make_exception_ptr(BackendFailure::cleanupUnconfirmed(message));
}

inline std::exception_ptr unavailable(const std::string& message) {
    return std::make_exception_ptr(BackendFailure::unavailable(message));
}

} // namespace obrisk::modeltest
