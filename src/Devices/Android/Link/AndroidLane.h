#pragma once

// What the controller of one live Android device reaches of its media: the touch sink, the current
// picture and the text on it, recordings and the device's test location. Three lanes adopt it: the
// agent's lane of one agent session (AgentLane), the phone backend's stable handle that forwards to
// the session live at the moment (AndroidAgentConnection), and the emulator's lane.
//
//   std::shared_ptr<AndroidLane> lane = backend.connection();
//   lane->fingers()->dispatch(TouchAction::down, 0, 0.5, 0.5, [] { ... });
//   co_await lane->fingers()->flush();            // the device read every touch sent so far
//   RasterImage picture = co_await lane->frame(std::nullopt);
//   ControlOCRResult text = co_await lane->readText({.accurate = true});
//
// Every operation may be called from any thread or task. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceControl/Screen/ControlOCR.h"
#include "Devices/Stream/TouchSink.h"
#include "Platform/Image/RasterImage.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

// The device's test GPS provider, as the lane needs it.
class AndroidTestLocation {
public:
    virtual ~AndroidTestLocation() = default;
    // A stop asked for while a command of it runs ends that command, and the call with Cancelled.
    virtual boost::asio::awaitable<void> set(double latitude, double longitude,
                                             std::stop_token stop = {}) = 0;
    // Puts the device's location provider back; the problem for the person, or none.
    virtual boost::asio::awaitable<std::optional<std::string>> restore() = 0;
};

class AndroidLane {
public:
    virtual ~AndroidLane() = default;

    virtual std::shared_ptr<TouchSink> fingers() = 0;
    // The device's current picture. `maxEdge` is a hint a lane may ignore: callers scale the
    // picture themselves. A stop asked for while the picture is fetched from the device gives the
    // fetch up with Cancelled.
    virtual boost::asio::awaitable<RasterImage> frame(std::optional<int> maxEdge,
                                                      std::stop_token stop = {}) = 0;
    virtual boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) = 0;
    // Changes whenever the picture changes; none while there is no picture. Never throws.
    virtual boost::asio::awaitable<std::optional<std::string>> frameIdentity() = 0;
    // Changes only when what the picture shows changes: the same for a frame the stream sent again
    // unchanged. The frame's identity for a lane whose stream never repeats a frame.
    virtual boost::asio::awaitable<std::optional<std::string>> pictureIdentity() {
        co_return co_await frameIdentity();
    }
    virtual boost::asio::awaitable<void> startRecording(std::filesystem::path file) = 0;
    // Ends the recording and answers its file.
    virtual boost::asio::awaitable<std::filesystem::path> stopRecording() = 0;
    // A stop asked for while the device is moved gives the wait up with Cancelled.
    virtual boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                                     std::stop_token stop = {}) = 0;
    // The problem for the person, or none. Never throws.
    virtual boost::asio::awaitable<std::optional<std::string>> restoreLocation() = 0;
};

} // namespace obrisk
