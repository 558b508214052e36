#pragma once

// What the device list reads of the app and what it asks of it: the rows, the selection and live
// devices, the search, the fleet's work on simulators and emulators, the iOS + Android pair and the
// ways in when nothing is connected. The app implements it over its model (in the composition
// root); the list's tests implement it with plain fields.
//
//   Subscription s = source.observe([&] { panel.refresh(); });
//   if (source.fleetPhase(row.id)) { ... }       // "booting" while the fleet boots it
//
// Main thread only. Light header.

#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class DeviceListSource {
public:
    // The iOS + Android pair as the list's New Device menu and its actions offer it.
    struct Pair {
        bool idle = true;
        bool canStop = false;
        bool recordActive = false; // a recorded pair that was left running
        bool hasDeveloperTools = false; // a simulator tool or an Android SDK is installed
        std::string startLabel = "Start iOS + Android";
        bool operator==(const Pair&) const = default;
    };

    virtual ~DeviceListSource() = default;

    // Any change of what the list reads.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;

    // --- Rows -------------------------------------------------------------------------------------
    virtual std::vector<DeviceTarget> targets() const = 0;
    // The offered rows in inventory order (no simulators or emulators while developer tools hide).
    virtual std::vector<DeviceTarget> workspaceTargets() const = 0;
    // The simulators and emulators hidden while developer tools are hidden.
    virtual std::size_t hiddenVirtualCount() const = 0;
    // The first inventory read has finished.
    virtual bool hasLoaded() const = 0;
    virtual bool showsDeveloperTools() const = 0;
    virtual std::optional<std::string> selectedID() const = 0;
    virtual std::set<std::string> liveIDs() const = 0;
    // The link the live session of the device reports ("USB", "Wi-Fi", ...).
    virtual std::optional<std::string> liveLink(const std::string& id) const = 0;
    virtual bool hasAgent(const DeviceTarget& target) const = 0;
    virtual bool isReconnecting(const std::string& id) const = 0;
    // Host memory footprints of running emulators, by row id, while the list may sample them.
    virtual std::optional<std::uint64_t> footprint(const std::string&) const { return std::nullopt; }

    // --- Search -----------------------------------------------------------------------------------
    virtual std::string search() const = 0;
    virtual void setSearch(std::string text) = 0;
    // Moves whenever a menu asks for the search field.
    virtual std::int64_t searchFocus() const = 0;

    // --- Fleet ------------------------------------------------------------------------------------
    virtual std::optional<std::string> fleetPhase(const std::string& id) const = 0;
    virtual std::optional<std::string> fleetError() const = 0;
    virtual std::optional<std::string> confirmingErase() const = 0;
    virtual void setConfirmingErase(std::optional<std::string> id) = 0;
    virtual bool canManage(const DeviceTarget& target) const = 0;
    virtual void boot(const DeviceTarget& target) = 0;
    virtual void shutDown(const DeviceTarget& target) = 0;
    virtual void erase(const DeviceTarget& target) = 0;
    virtual void restoreSlimServices(const DeviceTarget& target) = 0;
    virtual bool showsCreate() const = 0;
    virtual void showCreate() = 0;
    // The recorded profile's name of an emulator made Lean or Headless ("" for a standard one or
    // when it cannot be read), handed to `done` on the main thread; read off the main thread.
    virtual void emulatorProfileName(const std::string& avd, std::function<void(std::string)> done) = 0;

    // --- Pair and ways in -------------------------------------------------------------------------
    virtual Pair pair() const = 0;
    virtual void startPair() = 0;
    virtual void stopPair() = 0;
    virtual void select(const DeviceTarget& target) = 0;
    virtual void setDeveloperMode(bool on) = 0;
    virtual void openFeedback() = 0;
    // Opens the tune panel on the device.
    virtual void showPerformance(const DeviceTarget& target) = 0;
    virtual void refresh(std::function<void()> done) = 0;
};

} // namespace obrisk
