#include "App/Panels/Crashes/CrashReportsSource.h"

#include "App/Model/Shown/DeviceGate.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelCrashReportsSource::liveKey() const {
    return shown_.gate.liveKey();
}

std::shared_ptr<DeviceController> ModelCrashReportsSource::selectedController() const {
    return shown_.gate.selectedController();
}

Subscription ModelCrashReportsSource::observe(std::function<void()> changed) {
    return shown_.gate.observeLiveKey(std::move(changed));
}

} // namespace obrisk
