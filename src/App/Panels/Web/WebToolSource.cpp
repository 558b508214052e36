#include "App/Panels/Web/WebToolSource.h"

#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelWebToolSource::selectedID() const {
    return shown_.shown.selectedID.get();
}

std::optional<std::string> ModelWebToolSource::liveKey() const {
    return shown_.gate.liveKey();
}

bool ModelWebToolSource::isStageVisible() const {
    return shown_.shown.isStageVisible.get();
}

std::shared_ptr<DeviceController> ModelWebToolSource::selectedController() const {
    return shown_.gate.selectedController();
}

PaneStore& ModelWebToolSource::panes() const {
    return PaneStore::of(panes_);
}

Subscription ModelWebToolSource::observe(std::function<void()> changed) {
    return shown_.gate.observeLiveKey(std::move(changed));
}

} // namespace obrisk
