#pragma once

// The contract of one live device link: its picture, its input, its controller and its end.
//
// The model owns one backend per live session and reaches it only through this contract. Every
// operation is called on the main executor; a backend that works on threads of its own hands its
// results, and its `onEnd` call, back to the main executor.
//
//   backend->onEnd = [](const std::string& reason) { ... };   // set by the model right after making it
//   co_await backend->start();                                  // returns once fresh frames show
//   FrameSubscription watching = backend->frameFeed()->subscribe(sink);   // each new picture
//   PacketSubscription taking = backend->packetFeed()->subscribe(replay, sink);   // each new sample
//   RasterImage picture = co_await backend->screenshot();
//   co_await backend->stop();     // BackendFailure::cleanupUnconfirmed when the release is not certain
//
// Pictures leave a backend by these two sinks only, decoded frames and compressed packets, and are
// chosen by the feed's capability (a shared surface or decoded pictures), never by the backend's type.
// Kind-specific roles refine the contract (found with dynamic_cast): SimulatorScreenBackend,
// AndroidConnectionReporting, AndroidLinkReporting. They inherit DeviceBackend virtually, so one backend can
// play several. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Contract/StreamStatus.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Platform/Image/RasterImage.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

class DeviceController;

// Width and height, in points or pixels as the caller says.
struct PictureSize {
    double width = 0;
    double height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The view that draws a device picture and takes its pointer and key input. The app's windows
// host it; the model only passes it around and asks it these two questions.
class DeviceSurface {
public:
    virtual ~DeviceSurface() = default;
    // The channel feeding this picture's show-touches overlay (the shell's), when the surface has one.
    virtual std::shared_ptr<TouchFeedbackChannel> touchFeedback() const { return nullptr; }
    // The size of the device picture the surface presents, when it presents one.
    virtual std::optional<PictureSize> videoSize() const { return std::nullopt; }
};

class DeviceBackend {
public:
    using EndHandler = std::function<void(const std::string& reason)>;

    virtual ~DeviceBackend() = default;

    // Called on the main executor when the stream ends without having been asked to stop.
    EndHandler onEnd;

    virtual std::shared_ptr<DeviceSurface> surface() const = 0;
    // The device's pictures as they come, of the kind its capability names; none for a backend
    // that only answers screenshots. The same feed for the backend's whole life.
    virtual std::shared_ptr<FrameFeed> frameFeed() const { return nullptr; }
    // The same pictures as samples a recording takes (compressed packets, or decoded pictures
    // offered while someone subscribes); none for a backend whose pictures a recording cannot take
    // (its controller records instead). The same feed for the backend's whole life.
    virtual std::shared_ptr<PacketFeed> packetFeed() const { return nullptr; }
    // Opens the link and starts the picture; returns once the device shows fresh frames. A failure
    // carries the message for the person, and is cleanupUnconfirmed when a half-made start could
    // not be undone.
    virtual boost::asio::awaitable<void> start() = 0;
    // The start under way is no longer wanted (a disconnect while it waits, for one): a backend that
    // can, makes start fail with Cancelled soon instead of finishing a long wait. On the main executor.
    virtual void cancelStart() { }
    // Ends the stream and releases the link and its child programs.
    virtual boost::asio::awaitable<void> stop() = 0;
    // Makes the surface take keyboard focus.
    virtual void focus() = 0;
    virtual void press(HardwareButton button) = 0;
    virtual boost::asio::awaitable<RasterImage> screenshot() = 0;
    // The agent-facing operations; none for a view-only link.
    virtual std::shared_ptr<DeviceController> controller() const { return nullptr; }
    // The link in use, such as "USB"; none when the backend has no link of its own to name.
    virtual std::optional<std::string> linkName() const { return std::nullopt; }
    // The backend re-establishes its own link; the device then counts as still present.
    virtual bool isReconnecting() const { return false; }
    // What the stream does right now: frames received so far, codec, bit rate, a struggling link.
    // Read on the main executor once a second; cheap.
    virtual StreamStatus streamStatus() const { return {}; }
    // How many pixels of the picture make one of the device's points, when the device tells.
    virtual std::optional<double> pointScale() const { return std::nullopt; }
};

// The backend of an iOS simulator.
class SimulatorScreenBackend : public virtual DeviceBackend {
public:
    std::function<void(const std::string& text)> onNotice;
    // Another program took over (true) or gave back (false) the simulator's input.
    std::function<void(bool takenOver)> onInputTakenOver;

    // The orientation the simulator screen last reported and draws.
    virtual std::optional<ControlOrientation> reportedOrientation() const = 0;
    // Asks the simulator for its orientation again (at most once a second, without waiting) and
    // turns the screen view, and with it the person's input, to the orientation last read. Nothing
    // changes before the session has its controller.
    virtual void followOrientation() = 0;
    // Posts the shake gesture inside the simulator; returns at once and reports a failure
    // through onNotice.
    virtual void shake() = 0;
    // A fresh read of whether another program holds the input ("Check Again"); the answer arrives
    // through onInputTakenOver. Nothing on the input route that cannot be taken over.
    virtual void checkInputRoute() = 0;
    // Reads of that flag still under way record nothing, and the last answer is forgotten.
    virtual void resetInputRoute() = 0;
};

// The link facts of a stream.
struct LinkState {
    std::optional<std::string> link;
    std::optional<std::int64_t> bitrate;
    std::string mode; // the picture-quality mode
    bool operator==(const LinkState&) const = default;

    // The bitrate in megabits: "8 Mbps" for whole numbers, else one decimal ("1.5 Mbps"); absent
    // without a bitrate.
    std::optional<std::string> bitrateLabel() const;
};

// The role both Android backends (through the on-device agent, through the emulator's
// controller service) play.
class AndroidConnectionReporting : public virtual DeviceBackend {
public:
    std::function<void(const std::string& text)> onNotice;
    // A short text naming the connection phase reached, for the connection log.
    std::function<void(const std::string& phase)> onPhase;

    // androidPhone, or emulator (also for the agent running inside an emulator).
    virtual DeviceKind deviceKind() const = 0;
    // Marks the backend as ending, releases held touches, cancels its connection and reconnect
    // work and waits for them; afterwards it neither reconnects nor reports an end. Never fails.
    virtual boost::asio::awaitable<void> prepareForTeardown() = 0;
    // Once `quitting` is asked to stop (the app quits), the backend's stop waits only briefly for the
    // device's UI helper to say it put the device back and to end, then ends it: a helper that
    // stopped answering cannot hold the quit. Given before the teardown starts.
    virtual void followQuit(std::stop_token quitting) = 0;
    // True once the backend's stop saw the device itself go away.
    virtual bool deviceConfirmedGone() const = 0;
};

// The role of the backend that streams through the on-device agent and reports its link quality.
class AndroidLinkReporting : public virtual DeviceBackend {
public:
    std::function<void(const LinkState& state)> onLink;

    // The person's picture quality by its title ("Auto", "High", "Medium", "Low"); the backend
    // publishes the link state that follows through onLink. An unknown title changes nothing.
    virtual void setQuality(std::string_view mode) { (void)mode; }
};

} // namespace obrisk
