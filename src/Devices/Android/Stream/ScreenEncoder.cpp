#include "Devices/Android/Stream/ScreenEncoder.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>

namespace obrisk {

std::pair<std::size_t, std::size_t> ScreenEncoder::fittedSize(std::size_t width, std::size_t height,
                                                              std::optional<int> maxEdge) {
    std::size_t longer = std::max(width, height);
    if (!maxEdge || *maxEdge <= 0 || static_cast<std::size_t>(*maxEdge) >= longer) {
        return {width, height};
    }
    double factor = static_cast<double>(*maxEdge) / static_cast<double>(longer);
    auto side = [factor](std::size_t length) {
        return std::max<std::size_t>(1, static_cast<std::size_t>(factor * static_cast<double>(length)));
    };
    return {side(width), side(height)};
}

ControlImage ScreenEncoder::encode(const BGRAView& image, ControlImageFormat format,
                                   std::optional<int> maxEdge, double quality) {
    auto [width, height] = fittedSize(image.width, image.height, maxEdge);
    BGRAImage scaled;
    BGRAView source = image;
    if (width != image.width || height != image.height) {
        try {
            scaled = ImageCodec::scale(image, width, height);
        } catch (const ImageCodec::Failure&) {
            throw ControlError::failed("Couldn't scale the screenshot.");
        }
        source = scaled.view();
    }
    ControlImage encoded;
    try {
        encoded.data =
            format == ControlImageFormat::png ? ImageCodec::png(source) : ImageCodec::jpeg(source, quality);
    } catch (const ImageCodec::Failure&) {
        throw ControlError::failed("Couldn't encode the screenshot.");
    }
    encoded.format = format;
    encoded.width = static_cast<std::int64_t>(source.width);
    encoded.height = static_cast<std::int64_t>(source.height);
    return encoded;
}

} // namespace obrisk
