#pragma once

// A device frame made into what a control reply carries: scaled down so its longer edge is at most
// the requested maximum (never enlarged), then encoded as PNG or JPEG.
//
//   ControlImage shot = ScreenEncoder::encode(frame.view(), ControlImageFormat::jpeg, 1200, 0.6);
//
// Scaling comes before encoding, so a large screen is only ever encoded at the size asked for; a
// frame that already fits is encoded as it is. Failures: ControlError failed "Couldn't scale the
// screenshot." or "Couldn't encode the screenshot."; no partial picture is returned. CPU work:
// callers run it off the control pool's latency-sensitive paths as they see fit.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Platform/Image/ImageCodec.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace obrisk {

struct ScreenEncoder {
    static constexpr double defaultQuality = 0.6;

    // `quality` reaches the JPEG encoder as it is; a PNG ignores it.
    static ControlImage encode(const BGRAView& image, ControlImageFormat format, std::optional<int> maxEdge,
                               double quality = defaultQuality);

    // The encoded size: unchanged without a positive maximum edge or when the longer edge is not
    // larger than it; otherwise each side times maxEdge / longer edge, truncated, at least 1.
    static std::pair<std::size_t, std::size_t> fittedSize(std::size_t width, std::size_t height,
                                                          std::optional<int> maxEdge);
};

} // namespace obrisk
