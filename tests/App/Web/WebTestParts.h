#pragma once

// Pictures and devices for the browser viewer's tests: a scripted controller whose screenshot takes
// a chosen time on the virtual clock, and a backend that may push its pictures through a frame feed.

#include "App/Web/WebDeviceDirectory.h"
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebPixels.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace obrisk::webtest {

// A picture of one colour, with a stripe of another at row `stripe` (none when negative).
inline BGRAImage picture(std::size_t width, std::size_t height, std::uint8_t shade, int stripe = -1) {
    BGRAImage image{width, height, std::vector<std::uint8_t>(width * height * 4, shade)};
    if (stripe >= 0) {
        for (std::size_t x = 0; x < width; ++x) {
            image.pixels[(static_cast<std::size_t>(stripe) * width + x) * 4 + 1] = 255 - shade;
        }
    }
    return image;
}

// A new picture on every call.
struct ChangingFrames : WebFrameSource {
    std::uint8_t shade = 0;
    std::optional<WebFrame> next(std::stop_token) override {
        shade += 7;
        return WebFrame{WebPixelBuffer::owning(picture(32, 32, shade, shade % 32))};
    }
};

// A frame source that counts itself among `live`: a stream's own thread holds its source until the
// stream has ended, and a test's virtual clock must outlive every such thread.
template <class Source>
struct Counted : Source {
    std::shared_ptr<std::atomic<int>> live;
    explicit Counted(std::shared_ptr<std::atomic<int>> count) : live(std::move(count)) { ++*live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() override { --*live; }
};

// A directory of one device whose pictures keep changing.
struct OneDevice : WebDeviceDirectory {
    WebDevice device;
    explicit OneDevice(WebDevice shown) : device(std::move(shown)) { }
    std::vector<WebDevice> devices() const override { return {device}; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return nullptr; }
    std::unique_ptr<WebFrameSource> frameSource(const std::string&) const override {
        return std::make_unique<ChangingFrames>();
    }
};

struct ShotController : DeviceController {
    Clock* clock = nullptr;
    std::chrono::milliseconds takes{0};
    std::string bytes = "jpeg-1";
    std::atomic<int> shots{0};
    bool fails = false;

    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat,
                                                    std::optional<std::int64_t>) override {
        ++shots;
        if (clock) {
            static_cast<VirtualClock*>(clock)->advance(takes);
        }
        if (fails) {
            throw ControlError::failed("The screen couldn't be read.");
        }
        co_return ControlImage{bytes, ControlImageFormat::jpeg, 4, 8};
    }
};

class PictureBackend : public virtual DeviceBackend {
public:
    std::shared_ptr<DeviceSurface> view = std::make_shared<DeviceSurface>();
    std::shared_ptr<FrameFeed> feed; // none: the backend only answers screenshots
    std::shared_ptr<DeviceController> controlled;
    Clock* clock = nullptr;
    std::chrono::milliseconds takes{0};
    RasterImage shown = RasterImage::filled(4, 8);
    int shots = 0;

    std::shared_ptr<DeviceSurface> surface() const override { return view; }
    std::shared_ptr<FrameFeed> frameFeed() const override { return feed; }
    boost::asio::awaitable<void> start() override { co_return; }
    boost::asio::awaitable<void> stop() override { co_return; }
    void focus() override { }
    void press(HardwareButton) override { }
    boost::asio::awaitable<RasterImage> screenshot() override {
        ++shots;
        if (clock) {
            static_cast<VirtualClock*>(clock)->advance(takes);
        }
        co_return shown;
    }
    std::shared_ptr<DeviceController> controller() const override { return controlled; }
};

// A decoded picture of one colour.
struct ShadePicture final : DecodedFrame {
    int w = 4, h = 8;
    std::uint8_t shade = 0;
    int width() const override { return w; }
    int height() const override { return h; }
    RasterImage image() const override {
        RasterImage image = RasterImage::filled(w, h);
        for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
            image.pixels[at] = shade;
        }
        return image;
    }
};

} // namespace obrisk::webtest
