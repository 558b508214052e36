#pragma once

// The live sessions, the ground the other session parts stand on: each device's live backend and
// reservation, the starts under way, why a device's last connection failed, the link facts of live
// streams, the shown device whose stream ended, and the warm sessions kept behind the shown one,
// most recently shown first. The person's choice of a device is the selection's
// (SessionSelection), showing a session the windows' (DeviceWindowsModel), starting one the
// connector's (SessionConnect), ending one the teardown's (SessionTeardown).
//
//   auto s = model.sessions().liveIDs.observe([](const std::set<std::string>& ids) { ... });
//   std::shared_ptr<DeviceBackend> backend = model.sessions().liveBackend("sim:1");
//   if (MainTask start = model.sessions().connectingTask("sim:1")) { co_await start.finished(); }
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "App/Shared/DeviceReservation.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/MainTask.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class ShownStage;

class SessionsModel {
public:
    // What the sessions ask of the part stacked on them. The coordinator wires it once, after every
    // part is made.
    struct Links {
        // The device's session ended: its input takeover goes with it.
        std::function<void(const std::string& id)> ended;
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

    explicit SessionsModel(ShownStage& stage) : stage_(stage) { }
    void link(Links links) { links_ = std::move(links); }

    Field<std::set<std::string>> liveIDs; // devices with a live session
    Field<std::map<std::string, LinkState>> links; // link facts of live streams
    void setLink(const std::string& id, const LinkState& state);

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
    void awaitReturn(const std::string& id) { awaitingReturn_ = id; }
    void clearAwaitingReturn() { awaitingReturn_.reset(); }

    // --- Warm sessions --------------------------------------------------------------------------
    // Live sessions neither popped out nor shown beside the stage, most recently shown first.
    const std::vector<std::string>& recency() const noexcept { return recency_; }
    bool isWarm(const std::string& id) const;
    void keepWarm(const std::string& id);
    void forgetWarm(const std::string& id);
    // The device is shown on the stage: it leads the warm sessions.
    void warmInFront(const std::string& id);
    // A device back from its window is kept warm right behind the shown device.
    void warmBehindSelected(const std::string& id);

    // --- Connect tasks --------------------------------------------------------------------------
    // For the control host's agent sessions too: a start of the device under way.
    MainTask connectingTask(const std::string& id) const;
    void setConnecting(const std::string& id, MainTask task);
    void removeConnecting(const std::string& id, const MainTask& task);
    // The start that `stop` belongs to ended: it leaves, a later start of the device stays.
    void endConnecting(const std::string& id, const std::stop_token& stop);
    void cancelConnecting(const std::string& id);
    std::vector<MainTask> connectingTasks() const;
    bool isConnecting() const;

private:
    ShownStage& stage_;
    Links links_;
    std::map<std::string, LiveSession> sessions_;
    std::map<std::string, MainTask> connecting_;
    std::vector<std::string> recency_;
    std::optional<std::string> awaitingReturn_;
    std::map<std::string, ConnectFailure> connectFailures_;
};

} // namespace obrisk
