#pragma once

// What the inspector needs of the app's central model: why the shown device cannot be inspected,
// a read of its element tree through its controller, the key of its live picture, where it is
// shown and its surface. ModelInspectorSource is the central model's; tests script their own.
//
//   auto source = std::make_shared<ModelInspectorSource>(model.shownParts(), model.windows());
//   ControlNode root = co_await source->read(readTree);
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DeviceController;
class DeviceSurface;
class DeviceWindowsModel;

class InspectorSource {
public:
    using Read = std::function<boost::asio::awaitable<ControlNode>(std::shared_ptr<DeviceController>)>;

    virtual ~InspectorSource() = default;
    // Why the shown device offers no inspector; none when it does.
    virtual std::optional<std::string> unsupportedReason() const = 0;
    // Runs `read` with the shown device's controller; refusals and failures pass as errors.
    virtual boost::asio::awaitable<ControlNode> read(Read read) = 0;
    // Changes whenever another device or a new picture of it is shown; none while not live.
    virtual std::optional<std::string> liveKey() const = 0;
    virtual bool selectedIsPoppedOut() const = 0;
    virtual bool isStageVisible() const = 0;
    virtual std::shared_ptr<DeviceSurface> currentSurface() const = 0;
};

class ModelInspectorSource final : public InspectorSource {
public:
    ModelInspectorSource(ShownDeviceParts shown, DeviceWindowsModel& windows)
        : shown_(shown), windows_(windows) { }

    std::optional<std::string> unsupportedReason() const override;
    boost::asio::awaitable<ControlNode> read(Read read) override;
    std::optional<std::string> liveKey() const override;
    bool selectedIsPoppedOut() const override;
    bool isStageVisible() const override;
    std::shared_ptr<DeviceSurface> currentSurface() const override;

private:
    ShownDeviceParts shown_;
    DeviceWindowsModel& windows_;
};

} // namespace obrisk
