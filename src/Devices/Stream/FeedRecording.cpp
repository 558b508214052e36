#include "Devices/Stream/FeedRecording.h"

#include "Devices/Stream/DecodedPicture.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Simulator/SimPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace obrisk {

namespace feedrecording_detail {

// The buffer takes the frame straight from the shared surface. A surface smaller than the recording
// (one replaced while it runs) is put over black first, its top left corner at the frame's.
bool fillFromSurface(RecorderBuffer& buffer, const SimSurface& from, std::vector<std::uint8_t>& fitted) {
    const std::size_t rowBytes = buffer.width() * 4;
    if (from.width() >= buffer.width() && from.height() >= buffer.height() &&
        from.bytesPerRow() >= rowBytes) {
        return buffer.fill(from.baseAddress(), from.bytesPerRow());
    }
    fitted.assign(rowBytes * buffer.height(), 0);
    const std::size_t rows = std::min(buffer.height(), from.height());
    const std::size_t bytes = std::min({rowBytes, from.bytesPerRow(), from.width() * 4});
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(fitted.data() + row * rowBytes, from.baseAddress() + row * from.bytesPerRow(), bytes);
    }
    return buffer.fill(fitted.data(), rowBytes);
}

// The picture at `width` × `height`: a decoded picture converts straight to that size, any other is
// converted at its own and scaled.
RasterImage scaledPicture(const DecodedFrame& picture, int width, int height) {
    if (const auto* decoded = dynamic_cast<const DecodedPicture*>(&picture)) {
        return decoded->image(width, height);
    }
    RasterImage own = picture.image();
    if (!own.isValid() || (own.width == width && own.height == height)) {
        return own;
    }
    try {
        BGRAImage scaled = ImageCodec::scale(
            BGRAView{own.pixels.data(), std::size_t(own.width), std::size_t(own.height), own.bytesPerRow},
            std::size_t(width), std::size_t(height));
        RasterImage image;
        image.width = width;
        image.height = height;
        image.bytesPerRow = scaled.width * 4;
        image.format = own.format;
        image.pixels = std::move(scaled.pixels);
        return image;
    } catch (const ImageCodec::Failure&) {
        return {};
    }
}

// The picture fitted into the buffer's size, centred over opaque black.
bool fillFromPicture(RecorderBuffer& buffer, const DecodedFrame& picture, std::vector<std::uint8_t>& fitted) {
    const int width = static_cast<int>(buffer.width());
    const int height = static_cast<int>(buffer.height());
    const int frameWidth = picture.width();
    const int frameHeight = picture.height();
    const double scale = std::min(double(width) / frameWidth, double(height) / frameHeight);
    const int shownWidth = std::clamp(static_cast<int>(std::lround(frameWidth * scale)), 1, width);
    const int shownHeight = std::clamp(static_cast<int>(std::lround(frameHeight * scale)), 1, height);
    RasterImage scaled = scaledPicture(picture, shownWidth, shownHeight);
    if (!scaled.isValid()) {
        return false;
    }
    const std::size_t stride = 4 * static_cast<std::size_t>(width);
    fitted.resize(stride * static_cast<std::size_t>(height));
    std::uint8_t* base = fitted.data();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = base + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
    const int left = (width - shownWidth) / 2;
    const int top = (height - shownHeight) / 2;
    for (int y = 0; y < shownHeight; ++y) {
        std::memcpy(base + stride * static_cast<std::size_t>(top + y) + 4 * static_cast<std::size_t>(left),
                    scaled.row(y), 4 * static_cast<std::size_t>(shownWidth));
    }
    return buffer.fill(base, stride);
}

void append(RecorderIntake& into, std::unique_ptr<RecorderBuffer> buffer, Clock& clock) {
    const Clock::TimePoint now = clock.now();
    if (!into.hasStarted()) {
        into.startTimeline(now);
    }
    into.append(std::move(buffer), now);
}

} // namespace feedrecording_detail

void FeedRecording::take(const DeviceFrame& frame, RecorderIntake& into, Clock& clock,
                         std::vector<std::uint8_t>& fitted) {
    using namespace feedrecording_detail;
    if (const SurfaceFrame* shared = frame.surface()) {
        SimSurface* surface = shared->surface.get();
        if (!surface || into.isStopping() || !into.isReadyForMoreMediaData()) {
            return;
        }
        auto buffer = into.nextBuffer();
        if (!buffer || !surface->lockReadOnly()) {
            return;
        }
        bool filled = surface->baseAddress() && fillFromSurface(*buffer, *surface, fitted);
        surface->unlockReadOnly();
        if (filled) {
            append(into, std::move(buffer), clock);
        }
        return;
    }
    const DecodedFrame* picture = frame.decoded();
    if (!picture || picture->width() < 1 || picture->height() < 1 || into.isStopping() ||
        !into.isReadyForMoreMediaData()) {
        return;
    }
    auto buffer = into.nextBuffer();
    if (buffer && fillFromPicture(*buffer, *picture, fitted)) {
        append(into, std::move(buffer), clock);
    }
}

FrameSubscription FeedRecording::follow(FrameFeed& feed, std::shared_ptr<RecorderIntake> into, Clock& clock,
                                        From from) {
    // The feed hands a new subscriber the picture it shows now; a recording from the next picture
    // passes over what was published before it began.
    const std::uint64_t before = from == From::next ? feed.published() : 0;
    auto fitted = std::make_shared<std::vector<std::uint8_t>>();
    return feed.subscribe([into = std::move(into), &clock, before, fitted](const DeviceFrame& frame) {
        if (frame.number > before) {
            take(frame, *into, clock, *fitted);
        }
    });
}

} // namespace obrisk
