// A simulator whose input another program holds: taking the input back (clear the simulator's
// takeover flag, restart its input service, connect it again) and asking once more whether the
// other program has let go.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

// Without an id the selected device is meant, and with neither nothing happens. The backend cast
// doubles as the kind test: a session that isn't a simulator's gives a null pointer and is passed
// over.
void DevicesModel::recheckSimulatorInput(std::optional<std::string> id) {
    if (!id) {
        id = selectedID.get();
    }
    if (!id) {
        return;
    }
    auto session = sessions_.find(*id);
    if (session == sessions_.end()) {
        return;
    }
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(session->second.backend)) {
        simulator->checkInputRoute();
    }
}

// The checks and the flag change run at once; restart, disconnect and reconnection follow in a
// task that takeBackBody carries.
void DevicesModel::takeBackSimulatorInput(std::optional<std::string> id) {
    if (!id) {
        id = selectedID.get();
    }
    if (!id) {
        return;
    }
    std::optional<DeviceTarget> found = target(*id);
    if (!found || found->kind != DeviceKind::simulator) {
        return;
    }
    auto session = sessions_.find(*id);
    // The entry in inputResets_ keeps it to one reset per device: a second request is dropped
    // until takeBackBody has erased it.
    if (session == sessions_.end() || inputResets_.contains(*id)) {
        return;
    }
    // Read now because the disconnect in takeBackBody releases the window, after which nothing
    // would tell that the device had one.
    bool wasPoppedOut = poppedOut.get().ids.contains(*id);
    inputTakeovers.update([&](std::set<std::string>& ids) { ids.erase(*id); });
    if (auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(session->second.backend)) {
        // The old session reports no more answers: the reconnection makes a backend of its own.
        simulator->onInputTakenOver = nullptr;
        simulator->resetInputRoute();
    }
    DeviceTarget chosen = *found;
    // The task outlives this call, so it captures the row by value. Keeping it in the map lets
    // tearDownBody wait for a restart that is still running.
    inputResets_[*id] = MainTask::start(
        main_.executor(),
        [this, chosen, wasPoppedOut](std::stop_token) { return takeBackBody(chosen, wasPoppedOut); },
        "take back input " + *id);
}

boost::asio::awaitable<void> DevicesModel::takeBackBody(DeviceTarget target, bool wasPoppedOut) {
    std::exception_ptr failure = co_await restartInputService(target);
    // This must come before the disconnect below. tearDownBody waits for the task it finds in
    // inputResets_, so with the entry still there the teardown and this task would wait for each
    // other for good.
    inputResets_.erase(target.id);
    if (failure) {
        setNotice("Input couldn't be taken back: " + errorText(failure));
        co_return;
    }
    // The session may have ended during the restart; a device disconnected meanwhile isn't
    // connected again.
    if (!sessions_.contains(target.id)) {
        co_return;
    }
    co_await disconnect(target.id);
    if (selectedID.get() == target.id) {
        if (phase.get().is(ConnectionPhase::Kind::idle)) {
            co_return;
        }
        select(target);
        // The connection has to end first, since openDeviceWindow does nothing for a device
        // without a session.
        if (MainTask connecting = connectingTask(target.id)) {
            co_await connecting.finished();
        }
        if (wasPoppedOut && sessions_.contains(target.id)) {
            openDeviceWindow(target.id);
        }
        co_return;
    }
    // A device neither selected nor in a window of its own stays disconnected.
    if (!wasPoppedOut) {
        co_return;
    }
    MainTask connecting = startConnect(target);
    co_await connecting.finished();
    if (sessions_.contains(target.id)) {
        openDeviceWindow(target.id);
    }
}

// The failure is returned, not thrown, so that takeBackBody still gets to erase its inputResets_
// entry.
boost::asio::awaitable<std::exception_ptr> DevicesModel::restartInputService(DeviceTarget target) {
    try {
        std::vector<std::string> clearFlag{"simctl",     "spawn", target.deviceID,
                                           "notifyutil", "-s",    "com.apple.coredevice.dtuhidd.active",
                                           "0"};
        co_await tools_->run(tools_->xcrun(), std::move(clearFlag), std::chrono::seconds(5));
        // With the session gone the restart is skipped, and null reports no failure; takeBackBody
        // then stops at its own session check.
        if (!sessions_.contains(target.id)) {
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
        co_await tools_->run(tools_->xcrun(), std::move(restart), std::chrono::seconds(15));
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

} // namespace obrisk
