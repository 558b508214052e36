#include "App/Panels/Web/WebToolSource.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelWebToolSource::selectedID() const {
    return model_.shown().selectedID.get();
}

std::optional<std::string> ModelWebToolSource::liveKey() const {
    return model_.gate().liveKey();
}

bool ModelWebToolSource::isStageVisible() const {
    return model_.shown().isStageVisible.get();
}

std::shared_ptr<DeviceController> ModelWebToolSource::selectedController() const {
    return model_.gate().selectedController();
}

PaneStore& ModelWebToolSource::panes() const {
    return PaneStore::of(model_.panes());
}

Subscription ModelWebToolSource::observe(std::function<void()> changed) {
    return model_.gate().observeLiveKey(std::move(changed));
}

} // namespace obrisk
