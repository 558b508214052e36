#include "App/Web/WebFrameSource.h"

#include "Devices/Stream/DecodedPicture.h"
#include "Devices/Stream/PictureDigest.h"
#include "Platform/Simulator/SimPlatform.h"

#include <utility>

namespace obrisk {

FeedTap::FeedTap(const std::shared_ptr<FrameFeed>& feed) {
    if (feed) {
        subscription_ = feed->subscribe([mailbox = mailbox_](const DeviceFrame& frame) {
            std::lock_guard lock(mailbox->mutex);
            mailbox->latest = frame;
        });
    }
}

std::optional<WebFrame> FeedTap::next(std::stop_token) {
    std::optional<DeviceFrame> frame;
    {
        std::lock_guard lock(mailbox_->mutex);
        frame = std::exchange(mailbox_->latest, std::nullopt);
    }
    if (!frame) {
        return std::nullopt;
    }
    if (const SurfaceFrame* shared = frame->surface()) {
        lastPicture_.reset();
        return surfaceFrame(*shared);
    }
    const DecodedFrame* decoded = frame->decoded();
    return decoded ? decodedFrame(*decoded) : std::nullopt;
}

std::optional<WebFrame> FeedTap::decodedFrame(const DecodedFrame& decoded) {
    // A device's stream sends its last picture again unchanged on a timer (the emulator's every
    // 33 ms, an encoder's repeat after a quiet spell): the page already shows it, and encoding it
    // again would cost a full frame's work for nothing. A picture decoded on the host is told by
    // its planes, before it is converted; any other by its pixels.
    const auto* own = dynamic_cast<const DecodedPicture*>(&decoded);
    std::optional<std::uint64_t> digest;
    if (own) {
        digest = own->digest();
        if (sameAsLast(*digest, decoded.width(), decoded.height())) {
            return std::nullopt;
        }
    }
    auto buffer = WebPixels::buffer(decoded.image());
    if (!buffer) {
        return std::nullopt;
    }
    if (!digest) {
        buffer->read([&](const BGRAView& view) {
            PictureDigest pixels;
            pixels.rows(view.pixels, view.bytesPerRow, view.width * 4, view.height);
            digest = pixels.value();
        });
        if (digest && sameAsLast(*digest, decoded.width(), decoded.height())) {
            return std::nullopt;
        }
    }
    if (digest) {
        lastPicture_ = Picture{*digest, decoded.width(), decoded.height()};
    }
    return buffer;
}

bool FeedTap::sameAsLast(std::uint64_t digest, int width, int height) const {
    return lastPicture_ && lastPicture_->digest == digest && lastPicture_->width == width &&
           lastPicture_->height == height;
}

std::optional<WebFrame> FeedTap::surfaceFrame(const SurfaceFrame& frame) {
    if (!frame.surface) {
        return std::nullopt;
    }
    if (last_ && last_->surface == frame.surface) {
        if (last_->seed == frame.seed) {
            return std::nullopt;
        }
        last_->seed = frame.seed;
        return last_->buffer;
    }
    // The buffer reads the surface itself when the picture is encoded: nothing is copied here.
    auto buffer = WebPixelBuffer::wrapping(frame.surface);
    last_ = Last{frame.surface, frame.seed, buffer};
    return buffer;
}

} // namespace obrisk
