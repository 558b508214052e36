#include "DeviceControl/Session/ControlScreenshot.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Paths.h"

#include <functional>
#include <system_error>

namespace obrisk {

ControlScreenshotRequest ControlScreenshotRequest::read(const ControlArgs& args) {
    ControlScreenshotRequest request;
    request.format = args.optionalChoice<ControlImageFormat>("format").value_or(ControlImageFormat::jpeg);
    request.maxEdge = args.optionalInteger("maxEdge", 16, largestEdge);
    if (!request.maxEdge && request.format == ControlImageFormat::jpeg) {
        request.maxEdge = defaultJPEGEdge;
    }
    if (args.values().contains("quality")) {
        request.quality = args.number("quality", 0, 1);
    }
    if (args.values().contains("path")) {
        request.path = args.path("path");
    }
    return request;
}

JSONObject screenshotReplyJSON(const ControlImage& image, const std::optional<std::filesystem::path>& path,
                               const std::optional<std::string>& warning) {
    JSONObject reply{{"format", rawValue(image.format)},
                     {"width", image.width},
                     {"height", image.height},
                     {"bytes", static_cast<std::int64_t>(image.data.size())}};
    if (path) {
        reply.emplace("path", path->string());
    }
    if (warning) {
        reply.emplace("warning", *warning);
    }
    return reply;
}

void saveScreenshotCopy(const std::filesystem::path& file, const std::string& bytes) {
    try {
        // rename(2) replaces a link at the final component with the new file; the link's target is
        // never opened.
        writeFileAtomically(file, bytes, 0600);
    } catch (const std::exception& error) {
        throw ControlError::failed(std::string("Could not save the full resolution screenshot: ") +
                                   error.what());
    }
}

JSONObject deviceInfoJSON(const ControlDevice& device) {
    JSONValue link = device.link          ? JSONValue(*device.link)
                     : device.isVirtual() ? JSONValue("local")
                                          : JSONValue();
    std::string kind(rawValue(device.kind));
    std::string state(rawValue(device.state));
    return JSONObject{
        {"deviceId", device.id}, {"name", device.name},     {"kind", kind},
        {"status", state},       {"state", state},          {"link", std::move(link)},
        {"model", nullptr},      {"os", nullptr},           {"screen", nullptr},
        {"engine", kind},        {"detail", device.detail}, {"formFactor", rawValue(device.formFactor)}};
}

} // namespace obrisk
