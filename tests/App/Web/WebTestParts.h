#pragma once

// Pictures and devices for the browser viewer's tests: a scripted controller whose screenshot takes
// a chosen time on the virtual clock, and a backend whose view can show a surface layer.

#include "App/Web/WebPixels.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/Contract/SurfaceLayer.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <memory>
#include <string>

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

struct LayerSurface : DeviceSurface, SurfaceLayerShowing {
    std::shared_ptr<SurfaceLayer> layer = std::make_shared<SurfaceLayer>();
    std::shared_ptr<SurfaceLayer> surfaceLayer() const override { return layer; }
};

class PictureBackend : public virtual DeviceBackend {
public:
    std::shared_ptr<DeviceSurface> view = std::make_shared<LayerSurface>();
    std::shared_ptr<DeviceController> controlled;
    Clock* clock = nullptr;
    std::chrono::milliseconds takes{0};
    RasterImage shown = RasterImage::filled(4, 8);
    int shots = 0;

    std::shared_ptr<DeviceSurface> surface() const override { return view; }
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

// The role only the Android agent's backend plays.
class AgentBackend : public PictureBackend, public AndroidLinkReporting { };

} // namespace obrisk::webtest
