#pragma once

// The pieces of device_screenshot and device_info that need no session: reading the screenshot's
// arguments, its reply, saving the full-resolution copy, and the device description.
//
//   auto request = ControlScreenshotRequest::read(args);   // throws ControlInvalid
//   saveScreenshotCopy(*request.path, image.data);          // blocks; throws ControlError failed
//   JSONObject reply = screenshotReplyJSON(image, request.path, warning);
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace obrisk {

struct ControlScreenshotRequest {
    static constexpr std::int64_t defaultJPEGEdge = 960;
    static constexpr std::int64_t largestEdge = 16384; // the largest maxEdge a call may ask for

    ControlImageFormat format = ControlImageFormat::jpeg;
    std::optional<std::int64_t> maxEdge{}; // none: full size
    double quality = 0.5;
    std::optional<std::filesystem::path> path{}; // where the full-resolution copy goes

    // "format", "maxEdge", "quality" and "path", in that order. A present "quality" or "path" must
    // be valid, null included.
    static ControlScreenshotRequest read(const ControlArgs& args);

    bool operator==(const ControlScreenshotRequest&) const = default;
};

// {"format", "width", "height", "bytes"}, with "path" for a saved copy and "warning" when given.
// The format is the picture's own, which may differ from the one asked for.
JSONObject screenshotReplyJSON(const ControlImage& image, const std::optional<std::filesystem::path>& path,
                               const std::optional<std::string>& warning);

// Replaces `file` with `bytes` at once (a temporary file beside it, flushed, renamed over it); it
// blocks, so the session runs it off its strand. A symbolic link at the final component is
// replaced, never followed. Throws ControlError failed "Could not save the full resolution
// screenshot: <why>".
void saveScreenshotCopy(const std::filesystem::path& file, const std::string& bytes);

// The device_info description of a device before its controller adds to it.
JSONObject deviceInfoJSON(const ControlDevice& device);

} // namespace obrisk
