#include "Devices/Android/Emulator/EmulatorPictureWatch.h"

#include "Platform/Image/ImageCodec.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>
#include <cstdlib>

namespace obrisk {

bool EmulatorPictureWatch::showsTheSame(const RasterImage& device, const std::uint8_t* mirrored,
                                        std::size_t bytesPerRow, int width, int height) {
    if (!mirrored || width < 1 || height < 1 || device.width < 1 || device.height < 1) {
        return false;
    }
    // Averaging works on the bytes of each pixel alike, whatever their order.
    const BGRAImage shown = ImageCodec::scale(
        BGRAView{mirrored, static_cast<std::size_t>(width), static_cast<std::size_t>(height), bytesPerRow},
        static_cast<std::size_t>(device.width), static_cast<std::size_t>(device.height));
    std::size_t differing = 0;
    for (int y = 0; y < device.height; ++y) {
        const std::uint8_t* own = device.row(y);
        const std::uint8_t* seen = shown.pixels.data() + static_cast<std::size_t>(y) * shown.width * 4;
        for (int x = 0; x < device.width; ++x, own += 4, seen += 4) {
            int most = 0;
            for (int channel = 0; channel < 3; ++channel) {
                most = std::max(most,
                                std::abs(static_cast<int>(own[channel]) - static_cast<int>(seen[channel])));
            }
            differing += most > 48 ? 1 : 0;
        }
    }
    return differing * 20 <= static_cast<std::size_t>(device.width) * static_cast<std::size_t>(device.height);
}

void EmulatorPictureWatch::start() {
    stop();
    Parts parts = parts_;
    task_ = MainTask::start(
        parts_.main->executor(), [parts](std::stop_token stop) { return run(parts, std::move(stop)); },
        "emulator picture watch");
}

void EmulatorPictureWatch::stop() {
    task_.cancel();
    task_ = MainTask();
}

boost::asio::awaitable<void> EmulatorPictureWatch::run(Parts parts, std::stop_token stop) {
    Clock& clock = *parts.clock;
    std::optional<std::string> last;
    Clock::TimePoint since = clock.now();
    try {
        for (;;) {
            co_await clock.sleep(look, stop);
            if (parts.paused()) {
                last.reset();
                continue;
            }
            std::optional<std::string> shown = co_await parts.shown();
            if (!shown || shown != last) {
                last = std::move(shown);
                since = clock.now();
                continue;
            }
            if (stop.stop_requested() || clock.now() - since < still) {
                continue;
            }
            since = clock.now();
            std::optional<bool> differs = co_await parts.differs();
            if (!differs || !*differs || stop.stop_requested()) {
                continue;
            }
            co_await clock.sleep(confirm, stop);
            if (parts.paused() || co_await parts.shown() != last) {
                continue;
            }
            differs = co_await parts.differs();
            if (differs && *differs && !stop.stop_requested() && !parts.paused()) {
                last.reset();
                parts.stale();
            }
        }
    } catch (const Cancelled&) {
        co_return;
    }
}

} // namespace obrisk
