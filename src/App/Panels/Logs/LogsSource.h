#pragma once

// What the logs tool needs of the app's central model: the shown device's id and its live key (which
// names the device's current picture, so the panel runs its polling anew for each), whether the stage is
// visible, why the device offers no logs, its controller for the front-app question, and a fetch of
// its lines through the model's gate. ModelLogsSource is the central model's; tests script their own.
//
//   auto source = std::make_shared<ModelLogsSource>(model.shownParts());
//   std::vector<ControlLogLine> lines = co_await source->fetch(since, "com.vendor.maps", 2000);
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DeviceController;

class LogsSource {
public:
    using Date = std::chrono::system_clock::time_point;

    virtual ~LogsSource() = default;
    virtual std::optional<std::string> selectedID() const = 0;
    // The shown device and its picture's generation while it is live; none otherwise.
    virtual std::optional<std::string> liveKey() const = 0;
    [[nodiscard]] virtual Subscription observeLiveKey(std::function<void()> changed) const = 0;
    virtual bool isStageVisible() const = 0;
    // Why the shown device offers no logs; none when it does.
    virtual std::optional<std::string> unsupportedReason() const = 0;
    virtual std::shared_ptr<DeviceController> selectedController() const = 0;
    // The shown device's lines at or after `since`; refusals and failures pass as errors.
    virtual boost::asio::awaitable<std::vector<ControlLogLine>>
    fetch(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) = 0;
};

class ModelLogsSource final : public LogsSource {
public:
    explicit ModelLogsSource(ShownDeviceParts shown) : shown_(shown) { }

    std::optional<std::string> selectedID() const override;
    std::optional<std::string> liveKey() const override;
    Subscription observeLiveKey(std::function<void()> changed) const override;
    bool isStageVisible() const override;
    std::optional<std::string> unsupportedReason() const override;
    std::shared_ptr<DeviceController> selectedController() const override;
    boost::asio::awaitable<std::vector<ControlLogLine>>
    fetch(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) override;

private:
    ShownDeviceParts shown_;
};

} // namespace obrisk
