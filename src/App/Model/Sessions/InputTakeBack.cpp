// A simulator whose input another program holds: taking the input back (clear the simulator's
// takeover flag, restart its input service, connect it again) and asking once more whether the
// other program has let go.

#include "App/Model/Sessions/InputTakeBack.h"

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/ShownStage.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>

namespace obrisk {

bool InputTakeBack::simulatorInputTakenOver() const {
    auto id = stage_.selected();
    return id && inputTakeovers.get().contains(*id);
}

void InputTakeBack::noteInputTakeover(bool takenOver, const std::string& id) {
    if (!uses_.sessions.live().contains(id)) {
        return;
    }
    inputTakeovers.update([&](std::set<std::string>& ids) {
        if (takenOver) {
            ids.insert(id);
        } else {
            ids.erase(id);
        }
    });
}

void InputTakeBack::forgetTakeover(const std::string& id) {
    inputTakeovers.update([&](std::set<std::string>& ids) { ids.erase(id); });
}

MainTask InputTakeBack::resetTask(const std::string& id) const {
    auto found = inputResets_.find(id);
    return found == inputResets_.end() ? MainTask() : found->second;
}

bool InputTakeBack::isBusy() const {
    return std::any_of(inputResets_.begin(), inputResets_.end(),
                       [](const auto& entry) { return !entry.second.isFinished(); });
}

void InputTakeBack::recheckSimulatorInput(std::optional<std::string> id) {
    if (!id) {
        id = stage_.selected();
    }
    if (!id) {
        return;
    }
    auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(uses_.sessions.liveBackend(*id));
    if (simulator) {
        simulator->checkInputRoute();
    }
}

void InputTakeBack::takeBackSimulatorInput(std::optional<std::string> id) {
    if (!id) {
        id = stage_.selected();
    }
    if (!id) {
        return;
    }
    std::optional<DeviceTarget> found = uses_.inventory.target(*id);
    if (!found || found->kind != DeviceKind::simulator) {
        return;
    }
    const auto& live = uses_.sessions.live();
    auto session = live.find(*id);
    if (session == live.end() || inputResets_.contains(*id)) {
        return;
    }
    bool wasPoppedOut = uses_.windows.isPoppedOut(*id);
    forgetTakeover(*id);
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(session->second.backend)) {
        // The old session reports no more answers: the reconnection makes a backend of its own.
        simulator->onInputTakenOver = nullptr;
        simulator->resetInputRoute();
    }
    DeviceTarget chosen = *found;
    inputResets_[*id] = MainTask::start(
        uses_.main.executor(),
        [this, chosen, wasPoppedOut](std::stop_token) { return takeBackBody(chosen, wasPoppedOut); },
        "take back input " + *id);
}

boost::asio::awaitable<void> InputTakeBack::takeBackBody(DeviceTarget target, bool wasPoppedOut) {
    std::exception_ptr failure = co_await restartInputService(target);
    inputResets_.erase(target.id);
    ShownStage& shown = stage_;
    if (failure) {
        shown.setNotice("Input couldn't be taken back: " + errorText(failure));
        co_return;
    }
    SessionsModel& sessions = uses_.sessions;
    if (!sessions.live().contains(target.id)) {
        co_return;
    }
    // The stage went idle before the old session ended only if the person disconnected meanwhile;
    // the end of the session takes the stage out of live by itself.
    bool leftByPerson = shown.selected() == target.id && shown.currentPhase().is(ConnectionPhase::Kind::idle);
    co_await uses_.teardown.disconnect(target.id);
    if (shown.selected() == target.id) {
        if (leftByPerson) {
            co_return;
        }
        uses_.selection.select(target);
        if (MainTask connecting = sessions.connectingTask(target.id)) {
            co_await connecting.finished();
        }
        if (wasPoppedOut && sessions.live().contains(target.id)) {
            uses_.windows.openDeviceWindow(target.id);
        }
        co_return;
    }
    if (!wasPoppedOut) {
        co_return;
    }
    MainTask connecting = uses_.connector.startConnect(target);
    co_await connecting.finished();
    if (sessions.live().contains(target.id)) {
        uses_.windows.openDeviceWindow(target.id);
    }
}

boost::asio::awaitable<std::exception_ptr> InputTakeBack::restartInputService(DeviceTarget target) {
    const Tools& tools = uses_.tools;
    try {
        std::vector<std::string> clearFlag{"simctl",     "spawn", target.deviceID,
                                           "notifyutil", "-s",    "com.apple.coredevice.dtuhidd.active",
                                           "0"};
        co_await tools.run(tools.xcrun(), std::move(clearFlag), std::chrono::seconds(5));
        if (!uses_.sessions.live().contains(target.id)) {
            co_return nullptr;
        }
        // Restarting the input service closes the apps running in the simulator.
        std::vector<std::string> restart{"simctl",
                                         "spawn",
                                         target.deviceID,
                                         "launchctl",
                                         "kickstart",
                                         "-k",
                                         "system/com.apple.backboardd"};
        co_await tools.run(tools.xcrun(), std::move(restart), std::chrono::seconds(15));
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

} // namespace obrisk
