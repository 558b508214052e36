// Screenshots and device information. Neither takes the gate: both may run while an acting call
// waits for the device.

#include "DeviceControl/Session/ControlScreenshot.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

#include <functional>
#include <utility>

namespace obrisk {

boost::asio::awaitable<ControlReply> ControlSession::screenshotCall(ControlArgs args, ControlMeter& meter,
                                                                    CallContext context) {
    ControlScreenshotRequest request = ControlScreenshotRequest::read(args);
    if (request.path) {
        ControlImage full =
            co_await timed(meter, controller_->screenshot(request.format, std::nullopt, request.quality));
        throwIfCancelled(context);
        // Writing and flushing a large picture blocks: off the strand, which stays free meanwhile.
        std::function<bool()> save = [path = *request.path, bytes = std::move(full.data)] {
            saveScreenshotCopy(path, bytes);
            return true;
        };
        co_await offStrand(std::move(save));
    }
    ControlImage image =
        co_await timed(meter, controller_->screenshot(request.format, request.maxEdge, request.quality));
    JSONObject reply = screenshotReplyJSON(image, request.path, strandState_.screenWarning);
    co_return ControlReply{JSONValue(std::move(reply)), std::move(image.data)};
}

boost::asio::awaitable<ControlReply> ControlSession::deviceInformation(ControlDevice device,
                                                                       ControlMeter& meter,
                                                                       std::optional<ControlArgs> args,
                                                                       CallContext) {
    // The argument is read before the device is asked, so a bad one never reaches it.
    bool includeSettings = args && args->boolean("includeSettings", false);
    JSONObject reply = deviceInfoJSON(device);
    JSONObject added = co_await timed(meter, controller_->deviceInfo());
    for (auto& [name, value] : added) {
        reply.insert_or_assign(name, std::move(value));
    }
    if (includeSettings) {
        JSONObject settings;
        for (const auto& [name, value] : strandState_.appliedSettings) {
            settings.insert_or_assign(name, value);
        }
        reply.insert_or_assign("settings", JSONValue(std::move(settings)));
        reply.insert_or_assign("settingsSource", "session");
        reply.insert_or_assign("settingsNote", "Settings this session applied. The device is not read back.");
    }
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

} // namespace obrisk
