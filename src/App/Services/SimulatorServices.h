#pragma once

// What the performance host asks of a simulator's services and storage: the service status, the
// Lean selection, previews and applies of a profile (offline on a shut-down simulator, live on a
// booted one), verification, the storage report, the members of a device set, and the records these
// answer in. Every call names the device set it works in (none: the default set), so two calls of
// different agents never see each other's set.
//
// The app implements it over `perfprobe`, `svcgate` and the simulator control tool; tests use fakes.
// The service catalogue and the profile files have default answers that refuse, for services that
// keep none. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/StorageArchive.h"
#include "App/Services/SimulatorDeviceSet.h"
#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "DeviceManagement/SimulatorStorage.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

// A launchd override of one service label: no entry, an entry that enables it, or one that disables it.
enum class ServiceOverride : std::uint8_t { absent, enabled, disabled };

template <>
struct ControlChoiceTraits<ServiceOverride> {
    static constexpr std::array<std::string_view, 3> rawValues{"absent", "enabled", "disabled"};
};

struct ServiceChange {
    ServiceOverride before = ServiceOverride::absent;
    ServiceOverride after = ServiceOverride::absent;
    bool operator==(const ServiceChange&) const = default;
};

using ServiceChanges = std::map<std::string, ServiceChange>;

// Per-label choices on top of the chosen categories: labels to turn off one by one, and labels to keep
// running although a chosen category lists them. The helper checks and applies both. An absent set and
// an empty one are different choices and are written differently ("kept": [] against no "kept").
struct ServiceOverrides {
    std::optional<std::set<std::string>> disabled{};
    std::optional<std::set<std::string>> kept{};
    bool operator==(const ServiceOverrides&) const = default;
};

// A profile as chosen: categories of the helper's catalogue and per-label choices on top.
struct ServiceSelection {
    std::set<std::string> categories{};
    std::optional<ServiceOverrides> serviceOverrides{};
    bool operator==(const ServiceSelection&) const = default;
};

// What an applied profile changed and how to undo it.
struct ServiceReceipt {
    std::set<std::string> categories{};
    std::map<std::string, ServiceOverride> originals{};
    std::optional<ServiceOverrides> serviceOverrides{};
    bool operator==(const ServiceReceipt&) const = default;
};

struct ServicePlan {
    ServiceChanges changes{};
    std::optional<ServiceReceipt> receipt{};
    bool operator==(const ServicePlan&) const = default;
};

// One feature a plan affects.
struct ServiceImpact {
    std::string id{};
    std::string name{};
    std::vector<std::string> disabling{};
    std::vector<std::string> restoring{};
    bool operator==(const ServiceImpact&) const = default;
};

struct ServicePreview {
    ServicePlan plan{};
    std::vector<ServiceImpact> affectedFeatures{};
    // The live part of a preview of a booted simulator.
    std::optional<ServiceChanges> launchdChanges{};
    std::optional<std::set<std::string>> deferredAbsences{};
    std::optional<std::int32_t> bootPID{}; // the simulator's launchd when previewed
    std::optional<std::string> journalBytes{}; // the journal file when previewed
};

struct ServiceStatus {
    std::optional<ServiceReceipt> receipt{};
    std::map<std::string, ServiceOverride> observed{};
    bool canChange = false; // shut down: the saved store may change
    bool canChangeLive = false; // booted: live changes are possible
    bool hasPendingWrite = false; // an earlier profile write did not finish
    std::vector<std::string> idleXPCRegistrationsAtLastApply{};
    std::set<std::string> deferredAbsences{};
};

struct ServiceLiveOutcome {
    std::vector<std::string> idleXPCRegistrations{};
    std::vector<std::string> preservedRuntimeEnables{};
    std::vector<std::string> enabledWithoutRegistration{};
    std::set<std::string> deferredAbsences{};
};

// One group of the helper's service catalogue: what switching it off affects, and its launchd
// labels in the catalogue's order.
struct ServiceCategory {
    std::string id{};
    std::string name{};
    std::string impact{};
    std::vector<std::string> labels{};
    bool operator==(const ServiceCategory&) const = default;
};

struct ServiceVerification {
    std::string report; // JSON with a boolean "matches"
    std::optional<std::int32_t> bootPID;
    std::string policySHA256;
};

class SimulatorServices {
public:
    using Set = std::optional<SimulatorDeviceSet>;

    virtual ~SimulatorServices() = default;

    // The readings (status, the Lean selection, the previews, verification, the storage report and
    // the members of a set) end early when `stop` is requested: a running helper or tool is asked to
    // terminate.
    virtual boost::asio::awaitable<ServiceStatus> status(std::string udid, Set set,
                                                         std::stop_token stop = {}) = 0;
    // The Lean selection that keeps the required capabilities working.
    virtual boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string> required,
                                                                   std::stop_token stop = {}) = 0;
    // A change of the saved store of a shut-down simulator.
    virtual boost::asio::awaitable<ServicePreview>
    offlinePreview(ServiceSelection selection, std::map<std::string, ServiceOverride> observed,
                   std::optional<ServiceReceipt> previous, std::set<std::string> deferred,
                   std::set<std::string> required, bool reconcile, Set set, std::stop_token stop = {}) = 0;
    // A live transition of a booted simulator (with the live changes, deferred absences and boot pid).
    virtual boost::asio::awaitable<ServicePreview> previewLive(std::string udid, ServiceSelection selection,
                                                               std::set<std::string> required, bool reconcile,
                                                               Set set, std::stop_token stop = {}) = 0;
    // The changes end early when `stop` is requested: a running helper is asked to terminate, and the
    // steps that look for cancellation fail with it (a live apply past its journal reports the
    // cancellation as a stopped change whose cleanup is unconfirmed).
    virtual boost::asio::awaitable<void> apply(std::string udid, ServiceSelection selection, ServicePlan plan,
                                               std::set<std::string> required, bool reconcile, Set set,
                                               std::stop_token stop = {}) = 0;
    virtual boost::asio::awaitable<ServiceLiveOutcome>
    applyConfirmedLive(std::string udid, ServicePreview preview, std::set<std::string> required, Set set,
                       std::stop_token stop = {}) = 0;
    // A live preview the person reviewed a while ago: previews the selection afresh and applies that
    // only while its boot, plan, live changes, deferred absences and journal are still the reviewed
    // ones (what launchd registers may have moved since, which no later check would see).
    boost::asio::awaitable<ServiceLiveOutcome> applyLive(std::string udid, ServiceSelection selection,
                                                         ServicePreview preview,
                                                         std::set<std::string> required, bool reconcile,
                                                         Set set, std::stop_token stop = {});
    // None verifies against the applied receipt.
    virtual boost::asio::awaitable<ServiceVerification> verify(std::string udid,
                                                               std::optional<ServiceSelection> selection,
                                                               std::set<std::string> required, Set set,
                                                               std::stop_token stop = {}) = 0;
    // The storage report as JSON, in its own keys (udid, allocated_bytes, ..., rows).
    virtual boost::asio::awaitable<std::string> storage(std::string udid, Set set,
                                                        std::stop_token stop = {}) = 0;
    // Cleaning up a shut-down simulator's disposable data: what a cleanup of the categories would
    // move (with the token staging hands back), the recovery sets waiting to be restored, and a
    // change (stage with the preview's token, restore with a recovery's). The defaults refuse, for
    // services that clean nothing.
    virtual boost::asio::awaitable<CleanupPreview>
    previewCleanup(std::string udid, std::set<CleanupCategory> selected, Set set);
    virtual boost::asio::awaitable<std::vector<StorageRecovery>> storageRecoveries(std::string udid, Set set);
    virtual boost::asio::awaitable<void> changeStorage(std::string udid, StorageOperation operation,
                                                       std::string expect,
                                                       std::optional<std::set<CleanupCategory>> selected,
                                                       Set set);
    // The simulators of a checked device set.
    virtual boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet set,
                                                                       std::stop_token stop = {}) = 0;
    // One step of repairing a clone's references into the simulator it was copied from (a clone
    // action; the change steps need the preview's token): the helper's report as JSON text. A cancelled
    // `stop` starts no helper and ends a running one.
    virtual boost::asio::awaitable<std::string> cloneRepair(std::string source, std::string clone,
                                                            ControlPerformanceAction action,
                                                            std::optional<std::string> expect, Set set,
                                                            std::stop_token stop = {}) = 0;

    // The helper's service categories, in its order.
    virtual boost::asio::awaitable<std::vector<ServiceCategory>> catalog();
    // One step of keeping a recovery set on another volume: `folder` is where a new archive goes
    // (archive, which needs the staged storage's token `stage`) or an archive folder made earlier (the
    // other steps); `confirm` is the reclaim preview's token. perfprobe's reply as JSON text.
    virtual boost::asio::awaitable<std::string>
    storageArchive(std::string udid, StorageArchiveOperation operation, std::filesystem::path folder,
                   std::optional<std::string> stage, std::optional<std::string> confirm, Set set);
    // A selection as the bytes of a profile file, in the helper's own form (never read here).
    virtual boost::asio::awaitable<std::string> exportProfile(ServiceSelection selection);
    // The selection of a profile file the person chose: at most 128 KiB of UTF-8 without zero bytes.
    virtual boost::asio::awaitable<ServiceSelection> importProfile(std::filesystem::path file);
};

} // namespace obrisk
