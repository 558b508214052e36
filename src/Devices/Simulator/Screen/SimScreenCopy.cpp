#include "Devices/Simulator/Screen/SimScreenCopy.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

namespace {

using namespace std::chrono_literals;

constexpr const char* simNoScreenText = "The simulator isn't showing a screen.";

// A copy during which the simulator wrote the surface.
struct SimTornCopy { };

std::string simFrameIdentity(const SimSurface& surface, std::uint32_t seed, std::int64_t frames) {
    return std::to_string(surface.surfaceID()) + ":" + std::to_string(seed) + ":" + std::to_string(frames);
}

// The surface the feed shows now; none before the first.
std::shared_ptr<SimSurface> simShownSurface(const SimFramebuffer& framebuffer) {
    std::optional<DeviceFrame> shown = framebuffer.feed()->current();
    const SurfaceFrame* frame = shown ? shown->surface() : nullptr;
    return frame ? frame->surface : nullptr;
}

SimScreenCopy::Snapshot simCopyOnce(SimFramebuffer& framebuffer) {
    std::shared_ptr<SimSurface> surface = simShownSurface(framebuffer);
    if (!surface) {
        throw ControlError::unavailable(simNoScreenText);
    }
    if (surface->pixelFormat() != SimSurface::bgra || !surface->lockReadOnly()) {
        throw ControlError::unavailable("The simulator's live surface couldn't be read.");
    }
    std::int64_t frames = framebuffer.frameCount().count;
    std::uint32_t seed = surface->seed();
    SimFrameImage image;
    image.width = surface->width();
    image.height = surface->height();
    image.bytesPerRow = surface->bytesPerRow();
    bool readable = image.bytesPerRow >= image.width * 4 && surface->baseAddress();
    if (readable) {
        image.pixels.assign(surface->baseAddress(),
                            surface->baseAddress() + image.bytesPerRow * image.height);
    }
    bool torn = surface->seed() != seed;
    surface->unlockReadOnly();
    framebuffer.doneReading();
    if (torn) {
        throw SimTornCopy{};
    }
    if (!readable) {
        throw ControlError::failed("The simulator frame couldn't be copied.");
    }
    return {simFrameIdentity(*surface, seed, frames), std::move(image)};
}

} // namespace

std::string SimScreenCopy::frameID(SimFramebuffer& framebuffer) {
    std::shared_ptr<SimSurface> surface = simShownSurface(framebuffer);
    if (!surface) {
        throw ControlError::unavailable(simNoScreenText);
    }
    return simFrameIdentity(*surface, surface->seed(), framebuffer.frameCount().count);
}

SimScreenCopy::Snapshot SimScreenCopy::take(SimFramebuffer& framebuffer) {
    for (int attempt = 1;; ++attempt) {
        try {
            return simCopyOnce(framebuffer);
        } catch (const SimTornCopy&) {
            if (attempt == 6) {
                throw ControlError::unavailable(
                    "The simulator frame kept changing while being copied. Retry OCR.");
            }
        }
        framebuffer.clock().sleepFor(2ms);
    }
}

} // namespace obrisk
