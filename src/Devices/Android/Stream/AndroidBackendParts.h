#pragma once

// What an Android backend (through the on-device agent, or through the emulator's controller
// service) needs of the parts it is built from, written as small roles so the backend stays free
// of Qt and of the controller's internals:
//   - AndroidStreamView: the picture and the person's input on it (the Qt views, or headless);
//   - AndroidBackendController: the device controller the backend makes and keeps across reconnects;
//   - AndroidCornerCare: the phone's rounded-corner recovery, inspection and restore.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "AgentWire/AgentWire.h"
#include "Devices/Contract/DeviceBackend.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class InputGate;
class AndroidHelper;
class AndroidLane;
class Clock;
class ControllerWork;
class DeviceController;

// The view a device window shows for a streamed Android screen: the picture, and above it the view
// that turns the person's pointer and keys into agent control messages. Main thread only; the
// feed it watches hands it pictures on the video reader's thread.
class AndroidStreamView : public DeviceSurface {
public:
    // Shows the pictures of the backend's frame feed from now on; once, by the backend.
    virtual void watch(std::shared_ptr<FrameFeed> feed) = 0;
    // Drops whatever picture an earlier session left queued.
    virtual void flushPicture() = 0;
    // The stream's size in pixels, from each hello.
    virtual void setVideoSize(PictureSize size) = 0;
    // The screen's corner radius as a fraction of its shorter side.
    virtual void setRadiusFraction(double fraction) = 0;
    // Dims the picture while the stream reconnects, and brings it back.
    virtual void setReconnecting(bool reconnecting) = 0;

    // Where the person's input goes: one encoded control message per call. Empty: the person's
    // input goes nowhere.
    virtual void setSend(std::function<void(AgentWire::Bytes)> send) = 0;
    // Ends the person's touches in progress (a cancel for each, and personUp on the gate).
    virtual void releaseTouches() = 0;
    // Whether the person holds a touch on the picture now.
    virtual bool touching() const = 0;
    // The device's gate: the person's touches report to it before they are sent.
    virtual void setAgentGate(std::shared_ptr<InputGate> gate) = 0;
    // Makes the input view take keyboard focus; nothing outside a window.
    virtual void focusInput() = 0;
};

// The device controller of one Android device, as its backend drives it.
class AndroidBackendController {
public:
    // Restarts the mirror: no text once it is live again, else why not.
    using RestartHandler = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

    virtual ~AndroidBackendController() = default;

    // Admission of its device calls (suspended while the stream is not live).
    virtual ControllerWork& work() = 0;
    // Ends its work and puts back what it changed on the device; the first problem, or none. Once
    // `quitting` is asked to stop, it waits only briefly for the UI helper (AndroidHelper::stop).
    virtual boost::asio::awaitable<std::optional<std::string>> shutdown(std::stop_token quitting = {}) = 0;
    // The handler its "device_reconnect" utility calls; replaces the one before.
    virtual void setRestartMirror(RestartHandler handler) = 0;
    // The agent-facing controller.
    virtual std::shared_ptr<DeviceController> deviceController() = 0;
};

// What a controller is made from.
struct AndroidControllerParts {
    ControlDeviceKind kind = ControlDeviceKind::androidPhone;
    std::string serial;
    // The backend's connection handle: the lane and touch sink of whichever session is live.
    std::shared_ptr<AndroidLane> lane;
    std::shared_ptr<AndroidHelper> helper;
    std::shared_ptr<InputGate> gate;
    // Where the controller's background work (a location route's playback) runs: the backend's
    // main executor. Without it the controller offers no condition, appearance or log operations.
    boost::asio::any_io_executor executor;
    // The time limits of the controller's work and companions; Clock::live() when absent.
    Clock* clock = nullptr;
};

using AndroidControllerMaker =
    std::function<std::shared_ptr<AndroidBackendController>(AndroidControllerParts)>;

// The device's rounded-corner care: one per backend.
class AndroidCornerCare {
public:
    virtual ~AndroidCornerCare() = default;
    // Puts back an override an earlier run left and reads the display's corners; a notice, or none.
    virtual boost::asio::awaitable<std::optional<std::string>> recoverAndInspect() = 0;
    // The corner radius read by recoverAndInspect, as a fraction; none when it could not be read.
    virtual boost::asio::awaitable<std::optional<double>> radiusFraction() = 0;
    // Puts back the setting the device had before the app changed it; a problem, or none.
    virtual boost::asio::awaitable<std::optional<std::string>> restore() = 0;
};

} // namespace obrisk

namespace obrisk {

// The stream view of a backend without windows (the headless app, tests): it keeps what it is
// told, shows nothing, and lets a caller play the person's input through `personSends`.
class HeadlessAndroidView final : public AndroidStreamView {
public:
    void watch(std::shared_ptr<FrameFeed> feed) override { watched_ = std::move(feed); }
    void flushPicture() override { ++flushes_; }
    void setVideoSize(PictureSize size) override { videoSize_ = size; }
    std::optional<PictureSize> videoSize() const override { return videoSize_; }
    void setRadiusFraction(double fraction) override { radiusFraction_ = fraction; }
    void setReconnecting(bool reconnecting) override { dimmed_ = reconnecting; }
    void setSend(std::function<void(AgentWire::Bytes)> send) override { send_ = std::move(send); }
    void releaseTouches() override;
    bool touching() const override { return touching_; }
    void setAgentGate(std::shared_ptr<InputGate> gate) override { gate_ = std::move(gate); }
    void focusInput() override { }

    // The person's input: a message through the current send closure; false when there is none.
    bool personSends(AgentWire::Bytes message) const;
    // The person's finger goes down or up (the gate is told as the input view tells it).
    void setTouching(bool touching);
    bool dimmed() const noexcept { return dimmed_; }
    std::optional<double> radiusFraction() const noexcept { return radiusFraction_; }
    int flushes() const noexcept { return flushes_; }
    // The feed it was told to watch; a headless stream is read, decoded and measured all the same.
    const std::shared_ptr<FrameFeed>& watched() const noexcept { return watched_; }

private:
    std::shared_ptr<FrameFeed> watched_;
    std::optional<PictureSize> videoSize_;
    std::optional<double> radiusFraction_;
    bool dimmed_ = false;
    bool touching_ = false;
    int flushes_ = 0;
    std::function<void(AgentWire::Bytes)> send_;
    std::shared_ptr<InputGate> gate_;
};

} // namespace obrisk
