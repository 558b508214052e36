#include "App/Panels/Inspector/InspectorSource.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"

namespace obrisk {

std::optional<std::string> ModelInspectorSource::unsupportedReason() const {
    return model_.gate().unsupportedReason(ControlFeature::inspector);
}

boost::asio::awaitable<ControlNode> ModelInspectorSource::read(Read read) {
    co_return co_await model_.gate().control(ControlFeature::inspector, read);
}

std::optional<std::string> ModelInspectorSource::liveKey() const {
    return model_.gate().liveKey();
}

bool ModelInspectorSource::selectedIsPoppedOut() const {
    return model_.windows().selectedIsPoppedOut();
}

bool ModelInspectorSource::isStageVisible() const {
    return model_.shown().isStageVisible.get();
}

std::shared_ptr<DeviceSurface> ModelInspectorSource::currentSurface() const {
    return model_.shown().currentSurface();
}

} // namespace obrisk
