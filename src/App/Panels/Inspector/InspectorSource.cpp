/*
 * Forwards the inspector's questions to the shown device's parts and the windows model, asking
 * anew on each call and keeping no answer.
 */
#include "App/Panels/Inspector/InspectorSource.h"

#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"

namespace obrisk {

std::optional<std::string> ModelInspectorSource::unsupportedReason() const {
    return shown_.gate.unsupportedReason(ControlFeature::inspector);
}

boost::asio::awaitable<ControlNode> ModelInspectorSource::read(Read read) {
    // Nothing is caught here, so an error from the gate or from `read` reaches the awaiting
    // InspectorTool::load, which turns it into its message.
    co_return co_await shown_.gate.control(ControlFeature::inspector, read);
}

std::optional<std::string> ModelInspectorSource::liveKey() const {
    return shown_.gate.liveKey();
}

bool ModelInspectorSource::selectedIsPoppedOut() const {
    return windows_.selectedIsPoppedOut();
}

bool ModelInspectorSource::isStageVisible() const {
    return shown_.shown.isStageVisible.get();
}

std::shared_ptr<DeviceSurface> ModelInspectorSource::currentSurface() const {
    return shown_.shown.currentSurface();
}

} // namespace obrisk
