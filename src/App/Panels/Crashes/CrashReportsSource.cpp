#include "App/Panels/Crashes/CrashReportsSource.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

std::optional<std::string> ModelCrashReportsSource::liveKey() const {
    return model_.gate().liveKey();
}

std::shared_ptr<DeviceController> ModelCrashReportsSource::selectedController() const {
    return model_.gate().selectedController();
}

Subscription ModelCrashReportsSource::observe(std::function<void()> changed) {
    // The live key is made of these: the shown device, its phase, its surface and the app's ending.
    auto watches = std::make_shared<std::vector<Subscription>>();
    ShownDeviceModel& shown = model_.shown();
    SessionTeardown& teardown = model_.teardown();
    watches->push_back(shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches->push_back(shown.phase.observe([changed](const auto&) { changed(); }));
    watches->push_back(shown.surfaceGeneration.observe([changed](const auto&) { changed(); }));
    watches->push_back(teardown.isTerminating.observe([changed](const auto&) { changed(); }));
    watches->push_back(teardown.isDisconnectingAll.observe([changed](const auto&) { changed(); }));
    return Subscription([watches] { watches->clear(); });
}

} // namespace obrisk
