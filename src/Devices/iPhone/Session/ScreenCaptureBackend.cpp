#include "Devices/iPhone/Session/ScreenCaptureBackend.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Devices/iPhone/Stream/ScreenCaptureSources.h"
#include "Devices/iPhone/Stream/ScreenCaptureStream.h"
#include "Platform/FFmpeg/FFmpegLibraries.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

namespace obrisk {

namespace screenCaptureDetail {

// A surface that only holds the place of the view the app puts over the picture.
class PlainCaptureSurface final : public DeviceSurface { };

} // namespace screenCaptureDetail

std::string ScreenCaptureBackend::notFoundText(std::string_view name) {
    return "Plug in and unlock " + std::string(name) +
           "\nDeveloper Mode is off, so Obrisk can only show its screen over a USB cable. Turn Developer "
           "Mode on for touch and typing.";
}

std::string ScreenCaptureBackend::unlockText(std::string_view name) {
    return "Unlock " + std::string(name) +
           " to see its screen\nTap Trust on the device if it asks, then Try Again.";
}

std::shared_ptr<ScreenCaptureBackend> ScreenCaptureBackend::make(Options options) {
    return std::shared_ptr<ScreenCaptureBackend>(new ScreenCaptureBackend(std::move(options)));
}

ScreenCaptureBackend::ScreenCaptureBackend(Options options)
    : options_(std::move(options)),
      surface_(options_.surface ? options_.surface
                                : std::make_shared<screenCaptureDetail::PlainCaptureSurface>()),
      feed_(std::make_shared<FrameFeed>(FrameCapability::decodedPicture)),
      stream_(std::make_shared<ScreenCaptureStream>()) { }

ScreenCaptureBackend::~ScreenCaptureBackend() = default;

boost::asio::awaitable<void> ScreenCaptureBackend::start() {
    auto self = shared_from_this();
    ScreenCaptureSource& source = *options_.source;
    if (!co_await source.requestAccess()) {
        throw BackendFailure::unavailable(std::string(cameraText));
    }
    // Each picture becomes a frame of FFmpeg's on the stream's own thread: without the library the
    // start fails here instead.
    if (std::string why = ffmpeg::unavailable(); !why.empty()) {
        throw BackendFailure::unavailable("The screen can't be shown: " + why + ".");
    }
    Clock& clock = *options_.clock;
    std::vector<CaptureDevice> devices =
        co_await ScreenCaptureSources::devices(source, clock, cancelStart_.get_token());
    std::vector<std::string> names;
    names.reserve(devices.size());
    for (const CaptureDevice& device : devices) {
        names.push_back(device.name);
    }
    const std::optional<std::size_t> at = ScreenCaptureSources::match(options_.name, names);
    if (!at) {
        throw BackendFailure::unavailable(notFoundText(options_.name));
    }

    std::weak_ptr<ScreenCaptureBackend> weak = self;
    MainExecutor* main = options_.main;
    // Pictures go to the feed on the stream's queue; only the news that one came goes to main.
    ScreenCaptureStream::SampleHandler onSample =
        [weak, main, feed = feed_, packets = packets_,
         clock = options_.clock](const std::shared_ptr<const RasterImage>& picture, PixelSize size) {
            if (auto shown = DecodedPicture::fromImage(picture)) {
                packets->offer(*shown, *clock);
                feed->publish(std::shared_ptr<const DecodedFrame>(std::move(shown)));
            }
            main->post([weak, size] {
                if (auto live = weak.lock()) {
                    live->frameShown({double(size.width), double(size.height)});
                }
            });
        };
    ScreenCaptureStream::EndHandler onStreamEnd = [weak, main](const std::string& message) {
        main->post([weak, message] {
            if (auto live = weak.lock()) {
                live->ended(message);
            }
        });
    };
    std::function<void()> open = [stream = stream_, source = options_.source, device = devices[*at],
                                  onSample = std::move(onSample), onStreamEnd = std::move(onStreamEnd)] {
        stream->setHandlers(onSample, onStreamEnd);
        stream->start(*source, device);
    };
    co_await offload(std::move(open), "screen-capture");

    bool cancelled = false;
    try {
        for (int check = 0; check < firstFrameChecks && !hasFrame_; ++check) {
            co_await clock.sleep(firstFramePause, cancelStart_.get_token());
        }
    } catch (const Cancelled&) {
        cancelled = true;
    }
    if (hasFrame_ && !cancelled) {
        co_return;
    }
    std::function<void()> close = [stream = stream_] { stream->stop(); };
    co_await offload(std::move(close), "screen-capture");
    if (cancelled) {
        throw Cancelled();
    }
    throw BackendFailure::unavailable(unlockText(options_.name));
}

void ScreenCaptureBackend::frameShown(PictureSize size) {
    if (pictureSize_ != size) {
        pictureSize_ = size;
        ++sizeChanges_;
    }
    hasFrame_ = true;
}

void ScreenCaptureBackend::ended(const std::string& message) {
    // An end that was on its way while the backend stopped is no end the model must hear of.
    if (!stopping_ && onEnd) {
        onEnd(message);
    }
}

boost::asio::awaitable<void> ScreenCaptureBackend::stop() {
    stopping_ = true;
    std::function<void()> close = [stream = stream_] { stream->stop(); };
    co_await offload(std::move(close), "screen-capture");
    feed_->clear();
}

boost::asio::awaitable<RasterImage> ScreenCaptureBackend::screenshot() {
    std::function<std::shared_ptr<const RasterImage>()> newest = [stream = stream_] {
        return stream->snapshot();
    };
    std::shared_ptr<const RasterImage> picture = co_await offload(std::move(newest), "screen-capture");
    if (!picture) {
        throw BackendFailure::unavailable(std::string(noPictureYetText));
    }
    co_return *picture;
}

} // namespace obrisk
