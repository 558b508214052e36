#include "App/Model/Conditions/ConditionsTool.h"

#include "App/Model/FeatureResults.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidController.h"

#include <stdexcept>

namespace obrisk {

ControlStatusBar ConditionsTool::cleanBar() {
    return ControlStatusBar{.time = "9:41",
                            .batteryPercent = 100,
                            .charging = false,
                            .wifiBars = 3,
                            .cellBars = 4,
                            .hideNotifications = true};
}

ConditionValues ConditionsTool::current(const std::optional<std::string>& id) const {
    if (!id) {
        return {};
    }
    Values all = values.get();
    auto found = all.find(*id);
    return found == all.end() ? ConditionValues{} : found->second;
}

std::set<ControlFeature> ConditionsTool::changed(const std::string& id) const {
    auto found = changed_.find(id);
    return found == changed_.end() ? std::set<ControlFeature>{} : found->second;
}

void ConditionsTool::putBack(const std::string& id, ControlFeature feature) {
    if (auto found = changed_.find(id); found != changed_.end()) {
        found->second.erase(feature);
    }
}

void ConditionsTool::updateValues(const std::string& id,
                                  const std::function<void(ConditionValues&)>& change) {
    values.update([&](Values& all) {
        auto [entry, inserted] = all.try_emplace(id);
        change(entry->second);
    });
}

void ConditionsTool::setResult(ControlFeature feature, std::optional<std::string> line) {
    setFeatureResult(results, feature, std::move(line));
}

namespace {

// A value the device refuses while it takes others. It is not a ControlError, so the gate does
// not record the whole feature as refused: the other options and Reset stay usable.
class RefusedValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

boost::asio::awaitable<void> setUnlessRefused(std::shared_ptr<DeviceEnvironmentController> device,
                                              ControlEnvironment request) {
    if (std::optional<std::string> refused = device->environmentRefusal(request)) {
        throw RefusedValue(*refused);
    }
    co_await device->setEnvironment(std::move(request));
}

std::optional<std::string> refusedValue(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RefusedValue& refused) {
        return refused.what();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

void ConditionsTool::forget(const std::string& id) {
    changed_.erase(id);
    values.update([&](Values& all) { all.erase(id); });
}

boost::asio::awaitable<bool> ConditionsTool::run(ControlFeature feature, std::string id, DeviceGate& gate,
                                                 Work work) {
    setResult(feature, std::nullopt);
    // Whether an earlier call already changed this feature on the device: a refusal of this call must
    // not drop what that call set from the list of things to put back.
    const bool changedBefore = !changed_[id].insert(feature).second;
    std::exception_ptr failure;
    try {
        co_await gate.environment(feature, std::move(work));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::string> refused = refusedValue(failure);
    if (refused || isRefusal(failure)) {
        if (!changedBefore) {
            putBack(id, feature);
        }
    }
    if (refused) {
        setResult(feature, std::move(*refused));
    } else if (!isRefusal(failure)) {
        setResult(feature, ToolError::describe(failure));
    }
    co_return false;
}

boost::asio::awaitable<void> ConditionsTool::setEnvironment(Change change, DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    ConditionValues chosen = current(id);
    ControlEnvironment request;
    change(chosen, request);
    bool done = co_await run(ControlFeature::environment, *id, gate,
                             [request](std::shared_ptr<DeviceEnvironmentController> device) {
                                 return setUnlessRefused(std::move(device), request);
                             });
    if (done) {
        updateValues(*id, [&](ConditionValues& entry) { entry = chosen; });
    }
}

boost::asio::awaitable<void> ConditionsTool::resetEnvironment(DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    bool done = co_await run(
        ControlFeature::environment, *id, gate,
        [](std::shared_ptr<DeviceEnvironmentController> device) { return device->resetEnvironment(); });
    if (!done) {
        co_return;
    }
    updateValues(*id, [](ConditionValues& entry) {
        ConditionValues reset;
        reset.network = entry.network;
        reset.cleanStatusBar = entry.cleanStatusBar;
        reset.isRouteRunning = entry.isRouteRunning;
        entry = reset;
    });
    putBack(*id, ControlFeature::environment);
    setResult(ControlFeature::environment, std::string(backToOwnSettings));
}

boost::asio::awaitable<void> ConditionsTool::setNetwork(ControlNetworkCondition condition, DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    bool done = co_await run(ControlFeature::network, *id, gate,
                             [condition](std::shared_ptr<DeviceEnvironmentController> device) {
                                 return device->setNetwork(condition);
                             });
    if (!done) {
        co_return;
    }
    updateValues(*id, [condition](ConditionValues& entry) { entry.network = condition; });
    if (condition == ControlNetworkCondition::full) {
        putBack(*id, ControlFeature::network);
    }
}

boost::asio::awaitable<void> ConditionsTool::playRoute(std::vector<ControlRoutePoint> points,
                                                       DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    bool done = co_await run(
        ControlFeature::route, *id, gate,
        [points](std::shared_ptr<DeviceEnvironmentController> device) { return device->playRoute(points); });
    if (done) {
        updateValues(*id, [](ConditionValues& entry) { entry.isRouteRunning = true; });
    }
}

boost::asio::awaitable<void> ConditionsTool::stopRoute(DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    bool done =
        co_await run(ControlFeature::route, *id, gate,
                     [](std::shared_ptr<DeviceEnvironmentController> device) { return device->stopRoute(); });
    if (done) {
        updateValues(*id, [](ConditionValues& entry) { entry.isRouteRunning = false; });
        putBack(*id, ControlFeature::route);
    }
}

boost::asio::awaitable<void> ConditionsTool::setCleanStatusBar(bool on, DeviceGate& gate) {
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    std::optional<ControlStatusBar> override = on ? std::optional(cleanBar()) : std::nullopt;
    bool done = co_await run(ControlFeature::statusBar, *id, gate,
                             [override](std::shared_ptr<DeviceEnvironmentController> device) {
                                 return device->setStatusBar(override);
                             });
    if (!done) {
        co_return;
    }
    updateValues(*id, [on](ConditionValues& entry) { entry.cleanStatusBar = on; });
    if (!on) {
        putBack(*id, ControlFeature::statusBar);
    }
}

boost::asio::awaitable<bool> ConditionsTool::restore(std::string id,
                                                     std::shared_ptr<DeviceController> controller) {
    std::set<ControlFeature> touched = changed(id);
    if (touched.empty()) {
        forget(id);
        co_return true;
    }
    // The Android controller keeps its own record of everything it changed and puts it all back in
    // one pass, after the calls still running on the device have drained.
    if (auto android = std::dynamic_pointer_cast<AndroidController>(controller)) {
        bool ok = true;
        try {
            co_await android->restoreConditionsForTeardown();
        } catch (...) {
            ok = false;
        }
        forget(id);
        co_return ok;
    }
    auto device = std::dynamic_pointer_cast<DeviceEnvironmentController>(controller);
    if (!device) {
        forget(id);
        co_return false;
    }
    using Undo = std::function<boost::asio::awaitable<void>()>;
    // A route is stopped before anything else moves under it.
    const std::vector<std::pair<ControlFeature, Undo>> undos{
        {ControlFeature::route, [device] { return device->stopRoute(); }},
        {ControlFeature::environment, [device] { return device->resetEnvironment(); }},
        {ControlFeature::network, [device] { return device->setNetwork(ControlNetworkCondition::full); }},
        {ControlFeature::statusBar, [device] { return device->setStatusBar(std::nullopt); }},
    };
    bool ok = true;
    for (const auto& [feature, undo] : undos) {
        if (!touched.contains(feature)) {
            continue;
        }
        try {
            co_await undo();
        } catch (...) {
            // A device that cannot do the undo cannot have been changed by it either.
            if (!isRefusal(std::current_exception())) {
                ok = false;
            }
        }
    }
    forget(id);
    co_return ok;
}

} // namespace obrisk
