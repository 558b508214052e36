#include "Devices/Simulator/Screen/SimImage.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Stream/Screenshot.h"
#include "Platform/Image/ImageCodec.h"

namespace obrisk {

RasterImage SimImage::raster(SimFrameImage frame) {
    RasterImage image;
    image.width = static_cast<int>(frame.width);
    image.height = static_cast<int>(frame.height);
    image.bytesPerRow = frame.bytesPerRow;
    image.format = PixelFormat::bgra8;
    image.pixels = std::move(frame.pixels);
    for (std::size_t y = 0; y < frame.height; ++y) {
        std::uint8_t* row = image.pixels.data() + y * image.bytesPerRow;
        for (std::size_t x = 0; x < frame.width; ++x) {
            row[x * 4 + 3] = 0xFF;
        }
    }
    return image;
}

SimFrameImage SimImage::orient(const SimFrameImage& frame, ControlOrientation orientation) {
    int turns = Screenshot::quarterTurns(orientation);
    if (turns == 0) {
        return frame;
    }
    try {
        BGRAImage turned = ImageCodec::rotate(
            BGRAView{frame.pixels.data(), frame.width, frame.height, frame.bytesPerRow}, turns);
        return SimFrameImage{turned.width, turned.height, turned.width * 4, std::move(turned.pixels)};
    } catch (const ImageCodec::Failure&) {
        throw BackendFailure::unavailable("The simulator screenshot could not be rotated.");
    }
}

} // namespace obrisk
