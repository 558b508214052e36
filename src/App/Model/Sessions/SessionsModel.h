#pragma once

// The live sessions: the person's choice of a device (show its session, or start one connect
// task), the session shown on the stage, the end of a stream, the person's Disconnect, and the
// warm sessions kept behind the shown one, least recently shown first to go. Starting a session is
// the connector's (SessionConnect), ending one the teardown's (SessionTeardown).
//
//   model.sessions().select(row);                 // shows the device, connecting it first if needed
//   auto s = model.sessions().liveIDs.observe([](const std::set<std::string>& ids) { ... });
//   std::shared_ptr<DeviceBackend> backend = model.sessions().liveBackend("sim:1");
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "App/Shared/DeviceReservation.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class BackgroundWork;
class ConnectionLog;
class DeviceWindowsModel;
class FleetActivity;
class InputTakeBack;
class InventoryModel;
class MainExecutor;
class Reconnector;
class SessionConnect;
class SessionTeardown;
class Settings;

class ShownStage;

class SessionsModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        InventoryModel& inventory;
        MainExecutor& main;
        FleetActivity& fleet;
        Settings& settings;
        SessionTeardown& teardown;
        DeviceWindowsModel& windows;
        ConnectionLog& connectionLog;
        InputTakeBack& takeBack;
        Reconnector& reconnector;
        SessionConnect& connector;
    };

    // One live device.
    struct LiveSession {
        std::shared_ptr<DeviceBackend> backend;
        std::chrono::system_clock::time_point started;
        DeviceReservation lease;
        ManagedPlatform platform = ManagedPlatform::android("");
    };
    template <class T>
    using Field = ModelField<T, SessionsModel>;

    static constexpr std::string_view ownerLabel = "Obrisk Devices";
    static constexpr int livePoppedLimit = 4;
    static constexpr int warmLimit = 2;
    static constexpr std::string_view sessionLimitMessage =
        "4 devices are live\nClose a device window to connect another.";
    static constexpr std::string_view lastSessionMessage =
        "Last session didn't close\nChoose Disconnect All, then Try Again.";
    static constexpr std::chrono::seconds devicePatience{120};
    static constexpr std::string_view lastSelectedKey = InventoryModel::lastSelectedKey;

    SessionsModel(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }

    Field<std::set<std::string>> liveIDs; // devices with a live session
    Field<std::map<std::string, LinkState>> links; // link facts of live streams
    void setLink(const std::string& id, const LinkState& state);

    // --- The person's choice and the shown session ----------------------------------------------
    // The person (or the app) picks a device: shows its session, or starts one connect task.
    void select(const DeviceTarget& target);
    // The device's one connection task, shared by a reconnect try and a selection.
    MainTask startConnect(const DeviceTarget& target);
    // Puts a live backend's picture on the stage (or clears the stage for a popped-out device).
    void show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id);
    // A stream ended without being asked to: the session goes, its teardown starts and a shown
    // device is reconnected.
    void streamEnded(const std::string& id, const std::string& reason);
    // The person's Disconnect of the shown device; returns at once.
    void disconnectSelected();
    // Gives the device's backend keyboard focus.
    void focus(const std::string& id);

    // --- The sessions ---------------------------------------------------------------------------
    const std::map<std::string, LiveSession>& live() const noexcept { return sessions_; }
    // The live backend of the device with that id.
    std::shared_ptr<DeviceBackend> liveBackend(const std::string& id) const;
    // Registers a started session (the connector's, or the control host's for an agent).
    void installSession(const std::string& id, LiveSession session);
    // Takes the session out (its teardown follows); none when the device has none.
    std::optional<LiveSession> takeSession(const std::string& id);
    // The session's teardown began: the device leaves the live ones, its input takeover and the
    // warm sessions.
    void markEnded(const std::string& id);

    // Why each device's last connection failed, until it connects.
    const std::map<std::string, ConnectFailure>& connectFailures() const noexcept { return connectFailures_; }
    void noteConnectFailure(const std::string& id, ConnectFailure failure);
    void forgetConnectFailure(const std::string& id);

    // The shown device whose stream ended, while the stage waits for it to come back.
    const std::optional<std::string>& awaitingReturn() const noexcept { return awaitingReturn_; }
    void clearAwaitingReturn() { awaitingReturn_.reset(); }

    // --- Warm sessions --------------------------------------------------------------------------
    // Live sessions neither popped out nor shown beside the stage, most recently shown first.
    const std::vector<std::string>& recency() const noexcept { return recency_; }
    bool isWarm(const std::string& id) const;
    void keepWarm(const std::string& id);
    void forgetWarm(const std::string& id);
    // A device back from its window is kept warm right behind the shown device.
    void warmBehindSelected(const std::string& id);
    // Disconnects the least recently shown warm sessions beyond the limit.
    boost::asio::awaitable<void> trimWarmSessions();
    void startTrim();

    // --- Connect tasks --------------------------------------------------------------------------
    // For the control host's agent sessions too: a start of the device under way.
    MainTask connectingTask(const std::string& id) const;
    void setConnecting(const std::string& id, MainTask task);
    void removeConnecting(const std::string& id, const MainTask& task);
    void cancelConnecting(const std::string& id);
    std::vector<MainTask> connectingTasks() const;
    bool isConnecting() const;

private:
    boost::asio::awaitable<void> selectTask(DeviceTarget target, std::stop_token stop);
    boost::asio::awaitable<void> connectTask(DeviceTarget target, std::stop_token stop);
    void disconnectTask(std::string id);

    Uses uses_;
    ShownStage& stage_;
    std::map<std::string, LiveSession> sessions_;
    std::map<std::string, MainTask> connecting_;
    std::vector<std::string> recency_;
    std::optional<std::string> awaitingReturn_;
    std::map<std::string, ConnectFailure> connectFailures_;
};

} // namespace obrisk
