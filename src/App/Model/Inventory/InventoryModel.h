#pragma once

// The device inventory: the published rows in display order, the refresh loop that reads the
// Apple and Android kinds side by side and publishes each read as it ends, developer mode, the
// hidden devices, and the presence rule that ends the sessions of devices that vanished.
//
//   model.inventory().startRefreshing();   // a full refresh, then 4 s of sleep after each one ends
//   auto s = model.inventory().targets.observe([](const std::vector<DeviceTarget>& rows) { ... });
//   model.inventory().setDeveloperMode(false);   // simulators and emulators leave the offered rows
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/DeviceInventoryRead.h"
#include "App/Model/ModelField.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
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

class BackgroundWork;
class Clock;
class ErrorLog;
class LiveStatus;
class MainExecutor;
class ModelPanes;
class Settings;

class ShownStage;

class InventoryModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        ErrorLog& errorLog;
        LiveStatus& liveStatus;
        MainExecutor& main;
        ModelPanes& panes;
        bool isSelfTest;
        Settings& settings;
    };

    template <class T>
    using Field = ModelField<T, InventoryModel>;

    static constexpr std::chrono::seconds refreshPeriod{4};
    static constexpr std::string_view hiddenDevicesKey = "hiddenDevices";
    static constexpr std::string_view developerModeKey = "developerMode";
    // The device last chosen for the stage, shown again when the first read lists it.
    static constexpr std::string_view lastSelectedKey = "lastSelectedDevice";

    // What the inventory asks of the panel gates, the sessions and the problem reports stacked on
    // it. The coordinator wires each once, after every part is made.
    struct Links {
        // Called as the refresh loop starts, before its first read.
        std::function<void()> refreshingStarts;
        // The published rows were set (changed or not): the panel gates follow them.
        std::function<void()> rowsSet;
        // A read of the shown device's kind ended: a shown device whose stream ended may come back.
        std::function<void()> driveReconnects;
        std::function<std::set<std::string>()> liveIDs;
        // True while the live session of that id is bringing its stream back.
        std::function<bool(const std::string& id)> isReconnecting;
        std::function<void(const DeviceTarget& row)> select;
        std::function<void(const std::string& id, const std::string& reason)> streamEnded;
        // Forgets the device a stream end left waiting to come back to the stage.
        std::function<void()> clearAwaitingReturn;
        // Developer mode went off: the fleet's create form and erase question close with it.
        std::function<void()> virtualDevicesHidden;
        // Closes the device windows of the kinds the predicate names.
        std::function<void(std::function<bool(std::optional<DeviceKind>)> closes)> closeDeviceWindows;
        // The names problem reports leave out of these rows.
        std::function<std::vector<std::string>(const std::vector<DeviceTarget>& rows)> personalNames;
    };

    // Reads the hidden ids the settings keep.
    InventoryModel(Uses uses, ShownStage& stage, std::unique_ptr<DeviceInventoryRead> reads);
    ~InventoryModel();
    InventoryModel(const InventoryModel&) = delete;
    InventoryModel& operator=(const InventoryModel&) = delete;

    Field<std::vector<DeviceTarget>> targets; // the published inventory, in display order
    Field<bool> hasLoaded{false}; // the first inventory refresh has completed
    Field<std::optional<std::string>> androidIssue; // the last Android inventory problem

    void link(Links links) { links_ = std::move(links); }
    void setTargets(std::vector<DeviceTarget> rows);
    void setAndroidIssue(std::optional<std::string> text);
    // Called after the published rows (or the offered ones) change.
    std::function<void()> onInventoryChange;

    // --- Refreshing -----------------------------------------------------------------------------
    // Starts the refresh loop once: a full refresh, then 4 s of sleep after each one ends.
    void startRefreshing();
    // Ends the refresh loop and every read under way (quitting, or the model going): their tools
    // are ended, and no read publishes or touches the model after this.
    void stopRefreshing();
    // True once the refresh loop started.
    bool isRefreshing() const noexcept { return static_cast<bool>(refreshTask_); }
    // True while a refresh runs.
    bool isReading() const noexcept { return *refreshesRunning_ > 0; }
    // One full refresh: the Apple and Android reads side by side, each published as it ends.
    boost::asio::awaitable<void> refresh();
    // Re-reads only simulators or only emulators; true when a fresh inventory was published.
    boost::asio::awaitable<bool> refreshVirtualInventory(DeviceKind kind);
    // Publishes one virtual kind's rows; false (and nothing published) for a phone kind or a read
    // that failed.
    bool publishVirtualInventory(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                                 const std::optional<std::string>& issue);
    // A fresh read of some kinds merged into the current rows: the current rows of other kinds and
    // other ids first, in their order, then the fresh rows.
    static std::vector<DeviceTarget> mergeInventory(const std::vector<DeviceTarget>& fresh,
                                                    const std::vector<DeviceTarget>& current,
                                                    const DeviceKinds& replaced);

    // --- Rows -----------------------------------------------------------------------------------
    std::optional<DeviceTarget> target(const std::string& id) const;
    // The display name of the device with that id or device id; the id itself when none has it.
    std::string deviceName(const std::string& id) const;
    // The rows offered in the device list and the Go menu: without developer mode, no simulators
    // or emulators.
    std::vector<DeviceTarget> workspaceTargets() const;
    // The offered rows by kind, in kind order, without empty kinds.
    std::vector<std::pair<DeviceKind, std::vector<DeviceTarget>>> grouped() const;
    // How many simulators and emulators developer mode hides.
    std::size_t hiddenVirtualCount() const;
    void setDeveloperMode(bool on);
    bool developerMode() const;

    // --- Presence and hidden devices ------------------------------------------------------------
    // Ends the sessions of live devices that two reads of their kind in a row did not find.
    void endVanishedStreams(const DeviceKinds& kinds);
    // Forgets the devices one read missed (the machine woke: reads start afresh).
    void forgetMissing() { missingOnce_.clear(); }
    // Hidden ids: publishing leaves them out.
    const std::set<std::string>& hiddenIDs() const noexcept { return hiddenIDs_; }
    // Removes the device from the list and keeps it out of every later read (stored under
    // "hiddenDevices"); an id not listed is hidden all the same. A live device is refused with
    // ControlError busy and nothing changes.
    void hide(const std::string& id);
    // Forgets every hidden id and reads the inventory again, so the devices come back.
    void showHiddenDevices();

private:
    // Sequence numbers of the reads of one kind: a read older than the last one published for a
    // kind is dropped for that kind, so overlapping refreshes publish in order.
    using ReadTickets = std::map<DeviceKind, std::uint64_t>;
    ReadTickets takeTickets(const DeviceKinds& kinds);
    DeviceKinds freshKinds(const ReadTickets& tickets, const DeviceKinds& kinds) const;
    void markPublished(const ReadTickets& tickets, const DeviceKinds& kinds);

    boost::asio::awaitable<void> refreshLoop(std::stop_token stop);
    boost::asio::awaitable<void> refreshApple(ReadTickets tickets);
    boost::asio::awaitable<void> refreshAndroid(ReadTickets tickets);
    void publishAppleRead(const AppleRead& read, const ReadTickets& tickets);
    void publishAndroidRead(const AndroidRead& read, const ReadTickets& tickets);
    bool publishVirtualRead(const std::vector<DeviceTarget>& rows, DeviceKind kind,
                            const std::optional<std::string>& issue, const ReadTickets& tickets);
    void publish(const std::vector<DeviceTarget>& rows, const DeviceKinds& replacing);
    void inventoryChanged();
    // Shows the device shown last time once it is listed; false while it is still awaited.
    bool restoreLastDevice();
    // restoreLastDevice while the first refresh runs and has not restored yet.
    void restoreOnceListed();
    // Tells the error log of rows that became blocked, and of the personal names reports hide.
    void recordInventoryProblems(const std::vector<DeviceTarget>& before);

    Uses uses_;
    ShownStage& stage_;
    Links links_;
    // The first refresh has not ended yet: each of its reads looks for the device shown last time,
    // so a simulator shown last comes back without waiting for the Android read. A device first
    // listed later (a phone plugged in minutes after launch) is left for the person to choose.
    bool restoring_ = true;
    std::unique_ptr<DeviceInventoryRead> reads_;
    std::set<std::string> hiddenIDs_;
    std::optional<std::string> hiddenSelectionID_;
    std::set<std::string> missingOnce_;
    MainTask refreshTask_;
    // Requested by stopRefreshing(); each read holds its token, which outlives the model.
    std::stop_source reading_;
    std::shared_ptr<int> refreshesRunning_ = std::make_shared<int>(0);
    ReadTickets startedReads_;
    ReadTickets publishedReads_;
};

} // namespace obrisk
