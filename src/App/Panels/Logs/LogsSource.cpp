#include "App/Panels/Logs/LogsSource.h"

#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelLogsSource::selectedID() const {
    return shown_.shown.selectedID.get();
}

std::optional<std::string> ModelLogsSource::liveKey() const {
    return shown_.gate.liveKey();
}

Subscription ModelLogsSource::observeLiveKey(std::function<void()> changed) const {
    return shown_.gate.observeLiveKey(std::move(changed));
}

bool ModelLogsSource::isStageVisible() const {
    return shown_.shown.isStageVisible.get();
}

std::optional<std::string> ModelLogsSource::unsupportedReason() const {
    return shown_.gate.unsupportedReason(ControlFeature::logs);
}

std::shared_ptr<DeviceController> ModelLogsSource::selectedController() const {
    return shown_.gate.selectedController();
}

boost::asio::awaitable<std::vector<ControlLogLine>>
ModelLogsSource::fetch(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) {
    auto work = [since, app, limit](std::shared_ptr<DeviceController> controller) {
        return controller->logs(since, app, limit);
    };
    co_return co_await shown_.gate.control(ControlFeature::logs, work);
}

} // namespace obrisk
