#include "App/Panels/Logs/LogsSource.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelLogsSource::selectedID() const {
    return model_.shown().selectedID.get();
}

bool ModelLogsSource::isStageVisible() const {
    return model_.shown().isStageVisible.get();
}

std::optional<std::string> ModelLogsSource::unsupportedReason() const {
    return model_.gate().unsupportedReason(ControlFeature::logs);
}

std::shared_ptr<DeviceController> ModelLogsSource::selectedController() const {
    return model_.gate().selectedController();
}

boost::asio::awaitable<std::vector<ControlLogLine>>
ModelLogsSource::fetch(std::optional<Date> since, std::optional<std::string> app, std::int64_t limit) {
    auto work = [since, app, limit](std::shared_ptr<DeviceController> controller) {
        return controller->logs(since, app, limit);
    };
    co_return co_await model_.gate().control(ControlFeature::logs, work);
}

} // namespace obrisk
