#pragma once

// The app's simulator services: service status, previews and applies of a service profile, profile
// verification, the storage report and the members of a device set, over the simulator control tool
// (`xcrun simctl`, launchctl inside a booted simulator through `simctl spawn`), the `perfprobe` helper
// beside the app, the simulator's launchd override store and the app's journal of each simulator.
//
//   SvcgateServices services(model, SvcgateServices::Locations::standard());
//   ServiceStatus status = co_await services.status(udid, std::nullopt);
//
// Every call checks again whatever it read before writing and refuses instead of guessing; refusals
// are the model's "unavailable" failures with the person's text (a readback that does not match what
// was written is "cleanup unconfirmed"). A live apply to a booted simulator writes its journal first,
// then the overrides through launchctl (or `svcgate` beside the app, for large batches) with every
// batch read back from the store, removes the disabled services' jobs and loads the enabled ones, and
// has launchd confirm all of it; once its journal is written, a failure leaves the journal's pending
// change and tells the person to shut the simulator down before restoring. Moderately heavy: pulls
// Boost.Asio's awaitable.

#include "App/Model/AgentModel.h"
#include "App/Services/SimulatorServices.h"
#include "App/Services/SvcgateRecords.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class Paths;

// The job files under a runtime's root (its last folder "RuntimeRoot") that declare the labels, label ->
// path: regular files of 1 byte to 1 MiB in System/Library/LaunchDaemons and LaunchAgents, no links
// followed; a label that two files declare is left out.
std::map<std::string, std::string> svcgateJobPaths(const std::filesystem::path& root,
                                                   const std::set<std::string>& labels);

class SvcgateServices final : public SimulatorServices {
public:
    static constexpr std::string_view supportedRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-27-2";

    struct Locations {
        // Each simulator's launchd keeps its override store in "<storeRoot>/com.apple.CoreSimulator.
        // SimDevice.<UDID>/disabled.plist".
        std::string storeRoot;
        // The app's journals, "<journalFolder>/<UDID>.json".
        std::string journalFolder;
        // Where perfprobe is: the app executable's own folder.
        std::string helperFolder;
        // Device sets other than the one named by a call that could hold the same simulator.
        std::vector<std::string> otherSets;
        // The simulators' log root, one folder per UDID, that a clone's logs link may point into.
        std::string logsFolder;

        // /var/tmp (or $OBRISK_SIMULATOR_STORE_ROOT), the app's data folder, the executable's folder,
        // the default simulator set with Library/Developer/CoreSimulator/Devices and
        // Library/Developer/XCTestDevices in the home folder, and Library/Logs/CoreSimulator there.
        static Locations standard();
        static Locations standard(const Paths& paths);
    };

    // A simulator as the simulator list shows it.
    struct Listed {
        std::string runtime;
        std::string udid;
        std::string state;
        std::optional<std::string> dataPath;
        std::optional<std::string> name;
        std::optional<std::string> deviceTypeIdentifier;
        bool operator==(const Listed&) const = default;

        // The simulator as perfprobe's storage requests name it: its id and data folder.
        JSONValue storageJSON() const;
        // The same simulator in the same place: the same id, data folder and runtime.
        bool sameStorage(const Listed& other) const {
            return udid == other.udid && dataPath == other.dataPath && runtime == other.runtime;
        }
    };

    // The clock paces the readbacks of live writes.
    SvcgateServices(AgentModel& model, Locations locations, Clock& clock = Clock::live());

    boost::asio::awaitable<ServiceStatus> status(std::string udid, Set set,
                                                 std::stop_token stop = {}) override;
    boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string> required,
                                                           std::stop_token stop = {}) override;
    boost::asio::awaitable<ServicePreview> offlinePreview(ServiceSelection selection, OverrideStates observed,
                                                          std::optional<ServiceReceipt> previous,
                                                          std::set<std::string> deferred,
                                                          std::set<std::string> required, bool reconcile,
                                                          Set set, std::stop_token stop = {}) override;
    boost::asio::awaitable<ServicePreview> previewLive(std::string udid, ServiceSelection selection,
                                                       std::set<std::string> required, bool reconcile,
                                                       Set set, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> apply(std::string udid, ServiceSelection selection, ServicePlan plan,
                                       std::set<std::string> required, bool reconcile, Set set,
                                       std::stop_token stop = {}) override;
    boost::asio::awaitable<ServiceLiveOutcome> applyConfirmedLive(std::string udid, ServicePreview preview,
                                                                  std::set<std::string> required, Set set,
                                                                  std::stop_token stop = {}) override;
    boost::asio::awaitable<ServiceVerification> verify(std::string udid,
                                                       std::optional<ServiceSelection> selection,
                                                       std::set<std::string> required, Set set,
                                                       std::stop_token stop = {}) override;
    boost::asio::awaitable<std::string> storage(std::string udid, Set set,
                                                std::stop_token stop = {}) override;
    // Cleanup previews, recovery sets and their changes (SvcgateStorage.cpp).
    boost::asio::awaitable<CleanupPreview>
    previewCleanup(std::string udid, std::set<CleanupCategory> selected, Set set) override;
    boost::asio::awaitable<std::vector<StorageRecovery>> storageRecoveries(std::string udid,
                                                                           Set set) override;
    boost::asio::awaitable<void> changeStorage(std::string udid, StorageOperation operation,
                                               std::string expect,
                                               std::optional<std::set<CleanupCategory>> selected,
                                               Set set) override;
    boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet set,
                                                               std::stop_token stop = {}) override;
    boost::asio::awaitable<std::string> cloneRepair(std::string source, std::string clone,
                                                    ControlPerformanceAction action,
                                                    std::optional<std::string> expect, Set set,
                                                    std::stop_token stop = {}) override;
    // Archives of recovery sets on another volume (SvcgateArchive.cpp).
    boost::asio::awaitable<std::string> storageArchive(std::string udid, StorageArchiveOperation operation,
                                                       std::filesystem::path folder,
                                                       std::optional<std::string> stage,
                                                       std::optional<std::string> confirm, Set set) override;
    // Service profiles as files (SvcgateProfiles.cpp).
    boost::asio::awaitable<std::vector<ServiceCategory>> catalog() override;
    boost::asio::awaitable<std::string> exportProfile(ServiceSelection selection) override;
    boost::asio::awaitable<ServiceSelection> importProfile(std::filesystem::path file) override;

    // The store and journal of one simulator.
    std::string storePath(const std::string& udid) const;
    std::string journalPath(const std::string& udid) const;

private:
    struct Journaled {
        std::optional<std::string> bytes;
        std::optional<SvcgateJournal> journal;
    };

    template <typename T>
    boost::asio::awaitable<T> refusing(boost::asio::awaitable<T> work);
    [[noreturn]] void refuse(std::string_view text) const;
    std::function<std::exception_ptr(std::string)> refuser() const;

    std::string simulatorID(const std::string& udid) const;
    std::vector<std::string> simctl(std::vector<std::string> arguments, const Set& set) const;
    // A requested `stop` asks the running tool to terminate (the work's own checks come first).
    boost::asio::awaitable<std::string> xcrun(std::vector<std::string> arguments, const Set& set,
                                              std::chrono::seconds timeout, std::stop_token stop = {});
    boost::asio::awaitable<std::string> launchctl(const std::string& udid, std::vector<std::string> arguments,
                                                  std::chrono::seconds timeout, const Set& set,
                                                  std::stop_token stop = {});
    boost::asio::awaitable<std::vector<Listed>> inventory(const Set& set, std::stop_token stop = {});
    boost::asio::awaitable<Listed> info(const std::string& udid, const Set& set, std::stop_token stop = {});
    boost::asio::awaitable<std::int32_t> liveBootPID(const std::string& udid, const Set& set,
                                                     std::stop_token stop = {});
    boost::asio::awaitable<JSONValue> helperJSON(std::vector<std::string> words, std::chrono::seconds timeout,
                                                 std::stop_token stop = {});
    boost::asio::awaitable<ServicePreview>
    transitionPreview(const ServiceSelection& selection, const OverrideStates& observed,
                      const std::optional<ServiceReceipt>& previous, const std::set<std::string>& deferred,
                      const std::set<std::string>& required, bool reconcile, std::stop_token stop = {});
    boost::asio::awaitable<ServicePreview>
    offlinePreviewOf(ServiceSelection selection, OverrideStates observed,
                     std::optional<ServiceReceipt> previous, std::set<std::string> deferred,
                     std::set<std::string> required, bool reconcile, std::stop_token stop);
    boost::asio::awaitable<std::set<std::string>> managedLabels(std::stop_token stop = {});

    void validate(const std::string& path, bool folder, bool allowMissing) const;
    SvcgateStore readStore(const std::string& path) const;
    std::optional<std::string> readJournalBytes(const std::string& path) const;
    Journaled readJournal(const std::string& path, const Set& set) const;
    void writeJournal(SvcgateJournal journal, const std::string& path, const Set& set) const;
    void makeJournalFolder() const;

    boost::asio::awaitable<ServiceStatus> statusOf(std::string udid, Set set, std::stop_token stop);
    boost::asio::awaitable<ServicePreview> previewLiveOf(std::string udid, ServiceSelection selection,
                                                         std::set<std::string> required, bool reconcile,
                                                         Set set, std::stop_token stop);
    boost::asio::awaitable<void> applyOf(std::string udid, ServiceSelection selection, ServicePlan plan,
                                         std::set<std::string> required, bool reconcile, Set set,
                                         std::stop_token stop);
    boost::asio::awaitable<ServiceVerification> verifyOf(std::string udid,
                                                         std::optional<ServiceSelection> selection,
                                                         std::set<std::string> required, Set set,
                                                         std::stop_token stop);
    boost::asio::awaitable<std::string> storageOf(std::string udid, Set set, std::stop_token stop);
    boost::asio::awaitable<Listed> storageTarget(const std::string& udid, const Set& set,
                                                 std::stop_token stop = {});
    // Whether the simulator, read again, is still `before` in the same place; false when it cannot be
    // read.
    boost::asio::awaitable<bool> unchangedSince(const Listed& before, const std::string& udid,
                                                const Set& set);
    // Each gives perfprobe's reply text once the simulator has been read again.
    boost::asio::awaitable<std::string> previewCleanupOf(std::string udid, std::set<CleanupCategory> selected,
                                                         Set set);
    boost::asio::awaitable<std::string> storageRecoveriesOf(std::string udid, Set set);
    boost::asio::awaitable<std::string> changeStorageOf(std::string udid, StorageOperation operation,
                                                        std::string expect,
                                                        std::optional<std::set<CleanupCategory>> selected,
                                                        Set set);
    boost::asio::awaitable<std::vector<ControlDevice>> membersOf(SimulatorDeviceSet set,
                                                                 std::stop_token stop);
    boost::asio::awaitable<std::string> storageArchiveOf(std::string udid, StorageArchiveOperation operation,
                                                         std::filesystem::path folder,
                                                         std::optional<std::string> stage,
                                                         std::optional<std::string> confirm, Set set);
    boost::asio::awaitable<std::string> cloneRepairOf(std::string source, std::string clone,
                                                      ControlPerformanceAction action,
                                                      std::optional<std::string> expect, Set set,
                                                      std::stop_token stop);

    // --- Live changes (SvcgateLive.cpp) ---
    struct LiveDomain {
        std::string name;
        std::set<std::string> labels;
    };
    using JobPaths = std::map<std::string, std::string>;
    struct LiveBatch {
        OverrideStates saved;
        std::vector<std::string> missing;
    };
    struct LiveApply;

    // Each takes the stop of the apply it serves: the tools it runs end with it, and the steps that
    // look for cancellation fail with it.
    boost::asio::awaitable<std::vector<LiveDomain>> registeredDomains(const std::string& udid, const Set& set,
                                                                      const std::stop_token& stop);
    boost::asio::awaitable<std::set<std::string>> registeredLabels(const std::string& udid, const Set& set,
                                                                   const std::stop_token& stop);
    boost::asio::awaitable<JobPaths> liveJobPaths(std::set<std::string> labels, const Set& set,
                                                  const std::stop_token& stop);
    boost::asio::awaitable<OverrideStates> readLiveStore(const std::string& store,
                                                         const OverrideStates& expected,
                                                         const std::optional<OverrideStates>& verifiedLive,
                                                         const std::string& phase,
                                                         const std::stop_token& stop);
    boost::asio::awaitable<LiveBatch> readLiveBatch(const std::vector<std::string>& labels, bool enable,
                                                    const std::string& udid, std::int32_t pid,
                                                    const SvcgateJournal& pending,
                                                    const OverrideStates& before, const std::string& phase,
                                                    bool allowUnwritten,
                                                    const std::optional<OverrideStates>& initialLive,
                                                    const Set& set, const std::stop_token& stop);
    boost::asio::awaitable<OverrideStates> writeLiveOverrides(const std::vector<std::string>& labels,
                                                              bool enable, const std::string& udid,
                                                              std::int32_t pid, const SvcgateJournal& pending,
                                                              OverrideStates expected, const Set& set,
                                                              const std::stop_token& stop);
    boost::asio::awaitable<void> writeJobs(std::vector<std::string> labels, bool enable, std::string udid,
                                           std::int32_t pid, std::optional<std::string> helper, Set set,
                                           std::stop_token stop);
    boost::asio::awaitable<void> writeOneJob(std::string verb, std::string label, std::string udid,
                                             std::int32_t pid, Set set, std::stop_token stop);
    boost::asio::awaitable<bool> helperWritesEnables(const std::string& helper, const std::string& udid,
                                                     const Set& set, const std::stop_token& stop);
    boost::asio::awaitable<void> requireCapabilities(const std::set<std::string>& required,
                                                     const OverrideStates& observed,
                                                     const std::stop_token& stop);
    boost::asio::awaitable<void> reloadJobs(const JobPaths& paths, const std::string& udid, std::int32_t pid,
                                            const Set& set, const std::stop_token& stop);
    boost::asio::awaitable<void> tolerantLaunchctl(const std::string& udid,
                                                   std::vector<std::string> arguments, std::int32_t pid,
                                                   const Set& set, const std::stop_token& stop);
    std::optional<std::string> svcgateHelper() const;
    std::string describeFailure(const std::exception_ptr& failure) const;
    boost::asio::awaitable<ServiceLiveOutcome> applyLiveOf(std::string udid, ServicePreview preview,
                                                           std::set<std::string> required, Set set,
                                                           std::stop_token stop);
    boost::asio::awaitable<ServiceLiveOutcome> changeLive(const LiveApply& apply);

    AgentModel& model_;
    Locations locations_;
    Clock& clock_;
};

} // namespace obrisk
