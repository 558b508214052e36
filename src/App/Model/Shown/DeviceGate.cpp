// The one gate between the app's panels and commands and the shown device's controller.

#include "App/Model/Shown/DeviceGate.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"

#include <vector>

namespace obrisk {

std::shared_ptr<DeviceController> DeviceGate::selectedController() const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    if (!shown.phase.get().is(ConnectionPhase::Kind::live) || uses_.teardown.isEndingAll() || !id) {
        return nullptr;
    }
    const auto& live = uses_.sessions.live();
    auto session = live.find(*id);
    if (session == live.end() || !session->second.backend) {
        return nullptr;
    }
    return session->second.backend->controller();
}

std::optional<std::string> DeviceGate::selectedID() const {
    return uses_.shown.selectedID.get();
}

DeviceGate::ControlTarget DeviceGate::controlTarget(ControlFeature feature) const {
    auto id = selectedID();
    auto controller = selectedController();
    if (!id || !controller) {
        throw ControlError::unsupported(unsupportedReason(feature).value_or(std::string(noControlYet)));
    }
    return {*id, std::move(controller)};
}

void DeviceGate::controlFailed(const std::string& id, ControlFeature feature, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& refusal) {
        if (refusal.kind() != ControlError::Kind::unsupported || refusal.reason().empty()) {
            throw;
        }
        recordUnsupported(id, feature, refusal.reason());
        throw ControlError::unsupported(refusal.reason());
    }
}

void DeviceGate::recordUnsupported(const std::string& id, ControlFeature feature,
                                   const std::string& message) {
    unsupported.update([&](UnsupportedFeatures& table) { table[id].insert_or_assign(feature, message); });
}

void DeviceGate::attempt(ControlFeature feature, ControllerWork work) {
    uses_.background.start(
        [this, feature, work = std::move(work)](std::stop_token) { return attemptBody(feature, work); },
        std::string("attempt ") + std::string(rawValue(feature)));
}

boost::asio::awaitable<void> DeviceGate::attemptBody(ControlFeature feature, ControllerWork work) {
    try {
        co_await control(feature, std::move(work));
    } catch (...) {
        uses_.shown.setNotice(errorText(std::current_exception()));
    }
}

std::optional<std::string> DeviceGate::unsupportedReason(ControlFeature feature) const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    if (!shown.phase.get().is(ConnectionPhase::Kind::live) || !id) {
        return std::string(connectFirst);
    }
    auto controller = selectedController();
    if (!controller) {
        return std::string(noControlYet);
    }
    if (needsEnvironmentController(feature) &&
        !std::dynamic_pointer_cast<DeviceEnvironmentController>(controller)) {
        return std::string(notOfferedYet);
    }
    if (auto key = declaredUnsupportedKey(feature)) {
        auto declared = controller->declaredUnsupported();
        if (auto found = declared.find(*key); found != declared.end()) {
            return found->second;
        }
    }
    auto table = unsupported.get();
    if (auto device = table.find(*id); device != table.end()) {
        if (auto found = device->second.find(feature); found != device->second.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DeviceGate::liveKey() const {
    const ShownDeviceModel& shown = uses_.shown;
    auto id = shown.selectedID.get();
    if (!shown.phase.get().is(ConnectionPhase::Kind::live) || uses_.teardown.isEndingAll() || !id) {
        return std::nullopt;
    }
    return *id + "#" + std::to_string(shown.surfaceGeneration.get());
}

Subscription DeviceGate::observeLiveKey(std::function<void()> changed) const {
    auto watches = std::make_shared<std::vector<Subscription>>();
    ShownDeviceModel& shown = uses_.shown;
    SessionTeardown& teardown = uses_.teardown;
    watches->push_back(shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches->push_back(shown.phase.observe([changed](const auto&) { changed(); }));
    watches->push_back(shown.surfaceGeneration.observe([changed](const auto&) { changed(); }));
    watches->push_back(teardown.isTerminating.observe([changed](const auto&) { changed(); }));
    watches->push_back(teardown.isDisconnectingAll.observe([changed](const auto&) { changed(); }));
    return Subscription([watches] { watches->clear(); });
}

} // namespace obrisk
