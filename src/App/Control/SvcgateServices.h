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
// was written is "cleanup unconfirmed"). Live applies to a booted simulator are refused: this build
// changes a simulator's services only while it is shut down. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Control/AgentModel.h"
#include "App/Control/SimulatorServices.h"
#include "App/Control/SvcgateRecords.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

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

        // /var/tmp (or $OBRISK_SIMULATOR_STORE_ROOT), the app's data folder, the executable's folder
        // and the default simulator set.
        static Locations standard();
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
    };

    SvcgateServices(AgentModel& model, Locations locations);

    boost::asio::awaitable<ServiceStatus> status(std::string udid, Set set) override;
    boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string> required) override;
    boost::asio::awaitable<ServicePreview>
    offlinePreview(ServiceSelection selection, ServiceOverrides observed,
                   std::optional<ServiceReceipt> previous, std::set<std::string> deferred,
                   std::set<std::string> required, bool reconcile, Set set) override;
    boost::asio::awaitable<ServicePreview> previewLive(std::string udid, ServiceSelection selection,
                                                       std::set<std::string> required, bool reconcile,
                                                       Set set) override;
    boost::asio::awaitable<void> apply(std::string udid, ServiceSelection selection, ServicePlan plan,
                                       std::set<std::string> required, bool reconcile, Set set) override;
    boost::asio::awaitable<ServiceLiveOutcome> applyConfirmedLive(std::string udid, ServicePreview preview,
                                                                  std::set<std::string> required,
                                                                  Set set) override;
    boost::asio::awaitable<ServiceVerification> verify(std::string udid,
                                                       std::optional<ServiceSelection> selection,
                                                       std::set<std::string> required, Set set) override;
    boost::asio::awaitable<std::string> storage(std::string udid, Set set) override;
    boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet set) override;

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
    boost::asio::awaitable<std::string> xcrun(std::vector<std::string> arguments, const Set& set,
                                              std::chrono::seconds timeout);
    boost::asio::awaitable<std::string> launchctl(const std::string& udid, std::vector<std::string> arguments,
                                                  std::chrono::seconds timeout, const Set& set);
    boost::asio::awaitable<std::vector<Listed>> inventory(const Set& set);
    boost::asio::awaitable<Listed> info(const std::string& udid, const Set& set);
    boost::asio::awaitable<std::int32_t> liveBootPID(const std::string& udid, const Set& set);
    boost::asio::awaitable<JSONValue> helperJSON(std::vector<std::string> words,
                                                 std::chrono::seconds timeout);
    boost::asio::awaitable<ServicePreview>
    transitionPreview(const ServiceSelection& selection, const ServiceOverrides& observed,
                      const std::optional<ServiceReceipt>& previous, const std::set<std::string>& deferred,
                      const std::set<std::string>& required, bool reconcile);
    boost::asio::awaitable<std::set<std::string>> managedLabels();

    void validate(const std::string& path, bool folder, bool allowMissing) const;
    SvcgateStore readStore(const std::string& path) const;
    std::optional<std::string> readJournalBytes(const std::string& path) const;
    Journaled readJournal(const std::string& path, const Set& set) const;
    void writeJournal(SvcgateJournal journal, const std::string& path, const Set& set) const;
    void makeJournalFolder() const;

    boost::asio::awaitable<ServiceStatus> statusOf(std::string udid, Set set);
    boost::asio::awaitable<ServicePreview> previewLiveOf(std::string udid, ServiceSelection selection,
                                                         std::set<std::string> required, bool reconcile,
                                                         Set set);
    boost::asio::awaitable<void> applyOf(std::string udid, ServiceSelection selection, ServicePlan plan,
                                         std::set<std::string> required, bool reconcile, Set set);
    boost::asio::awaitable<ServiceVerification> verifyOf(std::string udid,
                                                         std::optional<ServiceSelection> selection,
                                                         std::set<std::string> required, Set set);
    boost::asio::awaitable<std::string> storageOf(std::string udid, Set set);
    boost::asio::awaitable<Listed> storageTarget(const std::string& udid, const Set& set);
    boost::asio::awaitable<std::vector<ControlDevice>> membersOf(SimulatorDeviceSet set);

    AgentModel& model_;
    Locations locations_;
};

} // namespace obrisk
