#pragma once

// The view-only backend of a wired iPhone whose Developer Mode is off: the bridge cannot drive such
// a phone, but the host may still show its screen through a capture device. It shows the picture
// and answers screenshots; it has no touch, keys, buttons, controller or reconnection.
//
//   auto backend = ScreenCaptureBackend::make({.name = "Ann's iPhone", .source = source, .main = &main});
//   backend->onEnd = [](const std::string& message) { ... };   // the cable was pulled, say
//   co_await backend->start();        // permission, the device by its name, the first picture
//   RasterImage shot = co_await backend->screenshot();
//   co_await backend->stop();
//
// Every member runs on the main executor. The capture stream hands each picture straight to the
// frame feed on its own queue; one small main-thread task per picture records that a picture came.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/DeviceBackend.h"
#include "Devices/iPhone/Stream/ScreenCaptureSource.h"
#include "Runtime/Clock.h"
#include "Runtime/PlatformWords.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

class MainExecutor;
class ScreenCaptureStream;

class ScreenCaptureBackend final : public DeviceBackend,
                                   public std::enable_shared_from_this<ScreenCaptureBackend> {
public:
    static constexpr int firstFrameChecks = 100;
    static constexpr auto firstFramePause = std::chrono::milliseconds(100);
    static inline const std::string cameraText =
        "Allow camera access\n" + std::string(PlatformWords::ThisComputer) +
        " shares a wired device's screen as a camera. Let Obrisk Devices open video devices: allow the "
        "camera in " +
        std::string(PlatformWords::settings) + ", or add your user to the video group.";
    static constexpr std::string_view noPictureYetText = "No picture yet. Try again in a moment.";
    // "Plug in and unlock <name>" and why only the cable works.
    static std::string notFoundText(std::string_view name);
    // "Unlock <name> to see its screen" and what to tap.
    static std::string unlockText(std::string_view name);

    struct Options {
        // The phone's name as the person sees it; the capture device must carry it.
        std::string name;
        std::shared_ptr<ScreenCaptureSource> source;
        MainExecutor* main = nullptr;
        Clock* clock = &Clock::live();
        // The view the device window shows; a plain one when absent.
        std::shared_ptr<DeviceSurface> surface;
    };

    static std::shared_ptr<ScreenCaptureBackend> make(Options options);
    ~ScreenCaptureBackend() override;

    std::shared_ptr<DeviceSurface> surface() const override { return surface_; }
    std::shared_ptr<FrameFeed> frameFeed() const override { return feed_; }
    // The same pictures for a recording, while one takes them.
    std::shared_ptr<PacketFeed> packetFeed() const override { return packets_; }
    boost::asio::awaitable<void> start() override;
    // Ends the wait for the device or its first picture: start stops the stream and fails with
    // Cancelled.
    void cancelStart() override { cancelStart_.request_stop(); }
    boost::asio::awaitable<void> stop() override;
    // A view-only link takes no keys and no buttons.
    void focus() override { }
    void press(HardwareButton) override { }
    boost::asio::awaitable<RasterImage> screenshot() override;
    std::optional<std::string> linkName() const override { return "USB"; }

    // Whether a picture has been shown since the backend was made.
    bool hasFrame() const { return hasFrame_; }
    // The size of the newest picture shown, in pixels, and how often that size changed.
    std::optional<PictureSize> pictureSize() const { return pictureSize_; }
    int sizeChanges() const { return sizeChanges_; }

private:
    explicit ScreenCaptureBackend(Options options);
    void frameShown(PictureSize size);
    void ended(const std::string& message);

    Options options_;
    std::shared_ptr<DeviceSurface> surface_;
    std::shared_ptr<FrameFeed> feed_;
    std::shared_ptr<PacketFeed> packets_ = std::make_shared<PacketFeed>();
    std::shared_ptr<ScreenCaptureStream> stream_;
    std::optional<PictureSize> pictureSize_;
    int sizeChanges_ = 0;
    bool hasFrame_ = false;
    bool stopping_ = false;
    std::stop_source cancelStart_;
};

} // namespace obrisk
