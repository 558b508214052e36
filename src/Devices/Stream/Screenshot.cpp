#include "Devices/Stream/Screenshot.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <cmath>

namespace obrisk {

int Screenshot::quarterTurns(ControlOrientation orientation) {
    return static_cast<int>(orientation);
}

std::pair<std::size_t, std::size_t> Screenshot::encodedSize(std::size_t width, std::size_t height,
                                                            std::optional<int> maxEdge) {
    std::size_t longer = std::max(width, height);
    if (!maxEdge || *maxEdge < 1 || static_cast<std::size_t>(*maxEdge) >= longer) {
        return {width, height};
    }
    double factor = static_cast<double>(*maxEdge) / static_cast<double>(longer);
    auto side = [&](std::size_t length) {
        return std::max<std::size_t>(
            1, static_cast<std::size_t>(std::round(static_cast<double>(length) * factor)));
    };
    return {side(width), side(height)};
}

ControlImage Screenshot::encode(const BGRAView& upright, ControlImageFormat format,
                                std::optional<int> maxEdge, double quality) {
    auto [width, height] = encodedSize(upright.width, upright.height, maxEdge);
    try {
        BGRAImage scaled;
        BGRAView source = upright;
        if (width != upright.width || height != upright.height) {
            scaled = ImageCodec::scale(upright, width, height);
            source = scaled.view();
        }
        ControlImage image;
        image.format = format;
        image.data =
            format == ControlImageFormat::png ? ImageCodec::png(source) : ImageCodec::jpeg(source, quality);
        image.width = static_cast<std::int64_t>(width);
        image.height = static_cast<std::int64_t>(height);
        return image;
    } catch (const ImageCodec::Failure&) {
        throw ControlError::failed("The screenshot couldn't be encoded.");
    }
}

ControlImage Screenshot::encode(SimSurface& surface, ControlOrientation orientation,
                                ControlImageFormat format, std::optional<int> maxEdge, double quality) {
    if (surface.pixelFormat() != SimSurface::bgra || !surface.lockReadOnly()) {
        throw ControlError::unavailable("The simulator's screen couldn't be read.");
    }
    struct Unlock {
        SimSurface& surface;
        ~Unlock() { surface.unlockReadOnly(); }
    } unlock{surface};
    BGRAView frame{surface.baseAddress(), surface.width(), surface.height(), surface.bytesPerRow()};
    if (!frame.pixels || frame.width == 0 || frame.height == 0 || frame.bytesPerRow < frame.width * 4) {
        throw ControlError::failed("The screenshot couldn't be made.");
    }
    int turns = quarterTurns(orientation);
    if (turns == 0) {
        return encode(frame, format, maxEdge, quality);
    }
    BGRAImage turned;
    try {
        turned = ImageCodec::rotate(frame, turns);
    } catch (const ImageCodec::Failure&) {
        throw ControlError::failed("The screenshot couldn't be rotated.");
    }
    return encode(turned.view(), format, maxEdge, quality);
}

} // namespace obrisk
