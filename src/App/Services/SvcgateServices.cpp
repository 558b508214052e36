#include "App/Services/SvcgateServices.h"

#include "App/Services/PerfprobeHelper.h"
#include "DeviceControl/Protocol/ControlDigest.h"
#include "DeviceManagement/AppleDeviceInventory.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <type_traits>

namespace obrisk {
namespace svcserv {

constexpr std::string_view iOSRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.iOS-";
constexpr std::string_view notSimulator = "This target is not an iOS simulator.";
constexpr std::string_view storageUnavailable =
    "The simulator service storage is unavailable. Boot and shut down the simulator first.";
constexpr std::string_view storageNotOwned = "The simulator service storage is not owned by this user.";
constexpr std::string_view needsShutdown = "Service changes require a shut-down iOS 27.2 simulator.";
constexpr std::string_view unfinishedForReconcile =
    "A simulator profile write is unfinished. Resolve it before reconciliation.";
constexpr std::string_view liveUnavailable = "Live changes require a booted iOS 27.2 simulator.";
constexpr std::string_view launchdUnavailable = "The simulator\u2019s launchd process is unavailable.";
constexpr std::string_view liveMoved = "The live and saved simulator state changed. Preview again.";
constexpr std::string_view overridesMoved =
    "The simulator override files changed during profile verification. Try again.";

std::optional<std::string> optionalText(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object[key];
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    if (!value->asString()) {
        throw SvcgateDecodeError("The simulator list has an unfamiliar device.");
    }
    return *value->asString();
}

// The family's refusal, if the app cannot drive it, and its form in listings.
std::pair<std::optional<std::string_view>, ControlDeviceFormFactor> familyOf(AppleDeviceFamily family) {
    switch (family) {
    case AppleDeviceFamily::iPhone:
        return {std::nullopt, ControlDeviceFormFactor::phone};
    case AppleDeviceFamily::iPad:
        return {std::nullopt, ControlDeviceFormFactor::tablet};
    case AppleDeviceFamily::watch:
        return {DeviceTargetMessages::watch, ControlDeviceFormFactor::watch};
    case AppleDeviceFamily::appleTV:
        return {DeviceTargetMessages::television, ControlDeviceFormFactor::television};
    case AppleDeviceFamily::iPhoneDuo:
        return {DeviceTargetMessages::duo, ControlDeviceFormFactor::foldablePhone};
    case AppleDeviceFamily::unknown:
        break;
    }
    return {DeviceTargetMessages::unknownFamily, ControlDeviceFormFactor::unknown};
}

JSONValue parsed(const std::string& text, const std::string& failure) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        throw SvcgateDecodeError(failure);
    }
}

bool samePlanAndLive(const ServicePreview& a, const ServicePreview& b) {
    return a.plan == b.plan && a.launchdChanges == b.launchdChanges &&
           a.deferredAbsences == b.deferredAbsences;
}

} // namespace svcserv

SvcgateServices::Locations SvcgateServices::Locations::standard() {
    return standard(Paths::process());
}

SvcgateServices::Locations SvcgateServices::Locations::standard(const Paths& paths) {
    const std::optional<std::string> root = paths.variable("OBRISK_SIMULATOR_STORE_ROOT");
    const std::filesystem::path developer = paths.home() / "Library" / "Developer";
    const auto variable = [&paths](std::string_view name) { return paths.variable(name); };
    // A simulator of a named set may also have a folder in the default set (the testbed's here) or
    // in either of the two system roots that hold other sets.
    std::vector<std::string> otherSets{TestbedDeviceSet::defaultFolder(variable).string(),
                                       (developer / "CoreSimulator" / "Devices").string(),
                                       (developer / "XCTestDevices").string()};
    return Locations{root ? *root : std::string("/var/tmp"),
                     (paths.dataHome() / "Obrisk" / "Svcgate").string(), PerfprobeHelper::ownFolder(),
                     std::move(otherSets), (paths.home() / "Library" / "Logs" / "CoreSimulator").string()};
}

SvcgateServices::SvcgateServices(AgentModel& model, Locations locations, Clock& clock)
    : model_(model), locations_(std::move(locations)), clock_(clock) { }

std::string SvcgateServices::storePath(const std::string& udid) const {
    return locations_.storeRoot + "/com.apple.CoreSimulator.SimDevice." + udid + "/disabled.plist";
}

std::string SvcgateServices::journalPath(const std::string& udid) const {
    return locations_.journalFolder + "/" + udid + ".json";
}

// --- Refusals ------------------------------------------------------------------------------------

template <typename T>
boost::asio::awaitable<T> SvcgateServices::refusing(boost::asio::awaitable<T> work) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return;
        } else {
            co_return co_await std::move(work);
        }
    } catch (const SvcgateRefusal& refusal) {
        failure = refusal.cleanupUnconfirmed() ? model_.cleanupUnconfirmed(refusal.what())
                                               : model_.unavailable(refusal.what());
    }
    std::rethrow_exception(failure);
}

// Clone repair (SvcgateClone.cpp) awaits it for a text: a build that compiles that file apart from this
// one finds it here.
template boost::asio::awaitable<std::string> SvcgateServices::refusing(boost::asio::awaitable<std::string>);

void SvcgateServices::refuse(std::string_view text) const {
    throw SvcgateRefusal(std::string(text));
}

std::function<std::exception_ptr(std::string)> SvcgateServices::refuser() const {
    return [](std::string text) { return std::make_exception_ptr(SvcgateRefusal(text)); };
}

std::string SvcgateServices::simulatorID(const std::string& udid) const {
    std::optional<std::string> canonical = canonicalUUID(udid);
    if (!canonical) {
        refuse(svcserv::notSimulator);
    }
    return *canonical;
}

// --- Tools ---------------------------------------------------------------------------------------

std::vector<std::string> SvcgateServices::simctl(std::vector<std::string> arguments, const Set& set) const {
    std::vector<std::string> line{"simctl"};
    if (set) {
        // A set swapped or re-owned since it was named stops the command before it runs.
        SimulatorDeviceSet::check(set->scope.path, set->scope, refuser());
        line.insert(line.end(), {"--set", set->scope.path});
    }
    line.insert(line.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    return line;
}

boost::asio::awaitable<std::string> SvcgateServices::xcrun(std::vector<std::string> arguments, const Set& set,
                                                           std::chrono::seconds timeout,
                                                           std::stop_token stop) {
    std::vector<std::string> line = simctl(std::move(arguments), set);
    co_return co_await model_.runTool(model_.xcrunPath(), std::move(line), timeout, std::move(stop));
}

boost::asio::awaitable<std::string> SvcgateServices::launchctl(const std::string& udid,
                                                               std::vector<std::string> arguments,
                                                               std::chrono::seconds timeout, const Set& set,
                                                               std::stop_token stop) {
    std::vector<std::string> line{"spawn", udid, "launchctl"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    co_return co_await xcrun(std::move(line), set, timeout, std::move(stop));
}

boost::asio::awaitable<std::vector<SvcgateServices::Listed>>
SvcgateServices::inventory(const Set& set, std::stop_token stop) {
    std::vector<std::string> list{"list", "devices", "available", "--json"};
    std::string output = co_await xcrun(std::move(list), set, std::chrono::seconds{10}, std::move(stop));
    JSONValue listing = svcserv::parsed(output, "The simulator list is not JSON.");
    const JSONValue* devices = listing["devices"];
    if (!devices || !devices->asObject()) {
        throw SvcgateDecodeError("The simulator list has no devices.");
    }
    std::vector<Listed> listed;
    for (const auto& [runtime, entries] : *devices->asObject()) {
        if (!entries.asArray()) {
            throw SvcgateDecodeError("The simulator list has an unfamiliar runtime.");
        }
        for (const JSONValue& entry : *entries.asArray()) {
            std::optional<std::string> udid =
                entry.asObject() ? svcserv::optionalText(entry, "udid") : std::nullopt;
            std::optional<std::string> state = udid ? svcserv::optionalText(entry, "state") : std::nullopt;
            if (!state) {
                throw SvcgateDecodeError("The simulator list has an unfamiliar device.");
            }
            listed.push_back(Listed{runtime, *udid, *state, svcserv::optionalText(entry, "dataPath"),
                                    svcserv::optionalText(entry, "name"),
                                    svcserv::optionalText(entry, "deviceTypeIdentifier")});
        }
    }
    co_return listed;
}

boost::asio::awaitable<SvcgateServices::Listed> SvcgateServices::info(const std::string& udid, const Set& set,
                                                                      std::stop_token stop) {
    std::vector<Listed> listed = co_await inventory(set, std::move(stop));
    for (const Listed& device : listed) {
        if (!device.runtime.starts_with(svcserv::iOSRuntimePrefix) || device.udid != udid) {
            continue;
        }
        if (std::optional<std::string_view> refusal =
                svcserv::familyOf(identifySimulatorFamily(device.deviceTypeIdentifier)).first) {
            refuse(*refusal);
        }
        if (set) {
            set->checkMember(udid, device.dataPath, locations_.otherSets, refuser());
        }
        co_return device;
    }
    refuse("The selected iOS simulator is unavailable.");
}

boost::asio::awaitable<std::int32_t> SvcgateServices::liveBootPID(const std::string& udid, const Set& set,
                                                                  std::stop_token stop) {
    Listed device = co_await info(udid, set, stop);
    if (device.runtime != supportedRuntime || device.state != "Booted") {
        refuse(svcserv::liveUnavailable);
    }
    std::vector<std::string> print{"print", "system"};
    std::string printed =
        co_await launchctl(udid, std::move(print), std::chrono::seconds{12}, set, std::move(stop));
    std::optional<std::int32_t> pid = svcgateCreatorPID(printed, "system");
    if (!pid || ::kill(*pid, 0) != 0) {
        refuse(svcserv::launchdUnavailable);
    }
    co_return *pid;
}

boost::asio::awaitable<JSONValue> SvcgateServices::helperJSON(std::vector<std::string> words,
                                                              std::chrono::seconds timeout,
                                                              std::stop_token stop) {
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::string output = co_await helper.run(std::move(words), timeout, std::move(stop));
    co_return svcserv::parsed(output, "The perfprobe helper answered something other than JSON.");
}

boost::asio::awaitable<ServicePreview> SvcgateServices::transitionPreview(
    const ServiceSelection& selection, const OverrideStates& observed,
    const std::optional<ServiceReceipt>& previous, const std::set<std::string>& deferred,
    const std::set<std::string>& required, bool reconcile, std::stop_token stop) {
    JSONValue input =
        JSONValue::object({{"request", svcgateRequest(selection, observed, previous, required, reconcile)},
                           {"deferred_absences", sortedTexts(deferred)}});
    std::vector<std::string> words{"ios-live-plan", input.encoded()};
    JSONValue reply = co_await helperJSON(std::move(words), std::chrono::seconds{5}, std::move(stop));
    co_return svcgatePreview(reply);
}

boost::asio::awaitable<std::set<std::string>> SvcgateServices::managedLabels(std::stop_token stop) {
    std::vector<std::string> words{"catalog"};
    JSONValue catalogue = co_await helperJSON(std::move(words), std::chrono::seconds{5}, std::move(stop));
    std::set<std::string> labels;
    if (!catalogue.asArray()) {
        throw SvcgateDecodeError("The helper answered an unfamiliar service catalogue.");
    }
    for (const JSONValue& category : *catalogue.asArray()) {
        const JSONValue* list = category["labels"];
        if (!list || !list->asArray()) {
            throw SvcgateDecodeError("The helper answered an unfamiliar service catalogue.");
        }
        for (const JSONValue& label : *list->asArray()) {
            if (!label.asString()) {
                throw SvcgateDecodeError("The helper answered an unfamiliar service catalogue.");
            }
            labels.insert(*label.asString());
        }
    }
    co_return labels;
}

// --- Files ---------------------------------------------------------------------------------------

void SvcgateServices::validate(const std::string& path, bool folder, bool allowMissing) const {
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) {
        if (allowMissing && errno == ENOENT) {
            return;
        }
        refuse(svcserv::storageUnavailable);
    }
    if ((folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) || info.st_uid != ::geteuid()) {
        refuse(svcserv::storageNotOwned);
    }
}

std::optional<std::string> SvcgateServices::readJournalBytes(const std::string& path) const {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "Could not read " + path);
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

SvcgateStore SvcgateServices::readStore(const std::string& path) const {
    validate(path, false, true);
    std::optional<std::string> bytes = readJournalBytes(path);
    return bytes ? svcgateReadStore(*bytes) : SvcgateStore{};
}

SvcgateServices::Journaled SvcgateServices::readJournal(const std::string& path, const Set& set) const {
    validate(path, false, true);
    Journaled read{readJournalBytes(path), std::nullopt};
    if (read.bytes) {
        read.journal = SvcgateJournal::decode(*read.bytes);
        std::optional<ControlSimulatorSet> scope = set ? std::optional(set->scope) : std::nullopt;
        if (read.journal->simulatorSet != scope) {
            refuse("The simulator service receipt belongs to another device set.");
        }
    }
    return read;
}

void SvcgateServices::writeJournal(SvcgateJournal journal, const std::string& path, const Set& set) const {
    journal.simulatorSet = set ? std::optional(set->scope) : std::nullopt;
    writeFileAtomically(path, journal.encoded());
}

void SvcgateServices::makeJournalFolder() const {
    std::filesystem::create_directories(locations_.journalFolder);
    ::chmod(locations_.journalFolder.c_str(), 0700);
    validate(locations_.journalFolder, true, false);
}

// --- Status and the Lean selection ----------------------------------------------------------------

boost::asio::awaitable<ServiceStatus> SvcgateServices::status(std::string udid, Set set,
                                                              std::stop_token stop) {
    co_return co_await refusing(statusOf(std::move(udid), std::move(set), std::move(stop)));
}

boost::asio::awaitable<ServiceStatus> SvcgateServices::statusOf(std::string udid, Set set,
                                                                std::stop_token stop) {
    const std::string id = simulatorID(udid);
    Listed device = co_await info(id, set, stop);
    const std::string store = storePath(id);
    const std::string journalFile = journalPath(id);
    validate(std::filesystem::path(store).parent_path(), true, true);
    validate(locations_.journalFolder, true, true);
    SvcgateStore saved = readStore(store);
    Journaled journal = readJournal(journalFile, set);
    SvcgateRecovery recovery =
        journal.journal ? journal.journal->recovery(saved.overrides) : SvcgateRecovery{};

    ServiceStatus status;
    if (device.state == "Booted") {
        std::vector<std::string> print{"print-disabled", "system"};
        std::string printed =
            co_await launchctl(id, std::move(print), std::chrono::seconds{15}, set, std::move(stop));
        status.observed = svcgateLiveOverrides(printed);
    } else {
        status.observed = saved.overrides;
    }
    const bool pending = journal.journal && journal.journal->pending;
    status.receipt = recovery.receipt;
    status.canChange = device.runtime == supportedRuntime && device.state == "Shutdown";
    status.canChangeLive = device.runtime == supportedRuntime && device.state == "Booted" && !pending;
    status.hasPendingWrite = pending;
    if (journal.journal && journal.journal->idleXPCRegistrationsAtLastApply) {
        status.idleXPCRegistrationsAtLastApply = *journal.journal->idleXPCRegistrationsAtLastApply;
    }
    status.deferredAbsences = recovery.deferredAbsences;
    co_return status;
}

boost::asio::awaitable<ServiceSelection> SvcgateServices::leanSelection(std::set<std::string> required,
                                                                        std::stop_token stop) {
    std::vector<std::string> words{"preset", "lean"};
    words.insert(words.end(), required.begin(), required.end());
    JSONValue reply = co_await helperJSON(std::move(words), std::chrono::seconds{5}, std::move(stop));
    co_return svcgateSelection(reply);
}

// --- Previews ------------------------------------------------------------------------------------

boost::asio::awaitable<ServicePreview>
SvcgateServices::offlinePreview(ServiceSelection selection, OverrideStates observed,
                                std::optional<ServiceReceipt> previous, std::set<std::string> deferred,
                                std::set<std::string> required, bool reconcile, Set, std::stop_token stop) {
    co_return co_await offlinePreviewOf(std::move(selection), std::move(observed), std::move(previous),
                                        std::move(deferred), std::move(required), reconcile, std::move(stop));
}

boost::asio::awaitable<ServicePreview>
SvcgateServices::offlinePreviewOf(ServiceSelection selection, OverrideStates observed,
                                  std::optional<ServiceReceipt> previous, std::set<std::string> deferred,
                                  std::set<std::string> required, bool reconcile, std::stop_token stop) {
    if (deferred.empty()) {
        JSONValue request = svcgateRequest(selection, observed, previous, required, reconcile);
        std::vector<std::string> words{"preview", request.encoded()};
        JSONValue reply = co_await helperJSON(std::move(words), std::chrono::seconds{5}, std::move(stop));
        co_return svcgatePreview(reply);
    }
    // Labels whose removal waits for a shut-down simulator are held enabled until then, so the saved
    // store's change starts each of them from "enabled".
    ServicePreview live = co_await transitionPreview(selection, observed, previous, deferred, required,
                                                     reconcile, std::move(stop));
    ServicePreview preview;
    preview.plan = std::move(live.plan);
    for (const std::string& label : deferred) {
        auto existing = preview.plan.changes.find(label);
        ServiceOverride after =
            existing == preview.plan.changes.end() ? ServiceOverride::absent : existing->second.after;
        preview.plan.changes[label] = ServiceChange{ServiceOverride::enabled, after};
    }
    preview.affectedFeatures = std::move(live.affectedFeatures);
    co_return preview;
}

boost::asio::awaitable<ServicePreview>
SvcgateServices::previewLive(std::string udid, ServiceSelection selection, std::set<std::string> required,
                             bool reconcile, Set set, std::stop_token stop) {
    co_return co_await refusing(previewLiveOf(std::move(udid), std::move(selection), std::move(required),
                                              reconcile, std::move(set), std::move(stop)));
}

boost::asio::awaitable<ServicePreview>
SvcgateServices::previewLiveOf(std::string udid, ServiceSelection selection, std::set<std::string> required,
                               bool reconcile, Set set, std::stop_token stop) {
    const std::string id = simulatorID(udid);
    const std::int32_t pid = co_await liveBootPID(id, set, stop);
    const std::string journalFile = journalPath(id);
    validate(locations_.journalFolder, true, true);
    validate(journalFile, false, true);
    std::optional<std::string> journalBytes = readJournalBytes(journalFile);

    ServiceStatus status = co_await statusOf(id, set, stop);
    if (!status.canChangeLive) {
        refuse("Live changes need a booted iOS 27.2 simulator with no unfinished service changes.");
    }
    ServicePreview preview = co_await transitionPreview(selection, status.observed, status.receipt,
                                                        status.deferredAbsences, required, reconcile, stop);
    SvcgateStore saved = readStore(storePath(id));
    ServicePreview fromStore = co_await transitionPreview(selection, saved.overrides, status.receipt,
                                                          status.deferredAbsences, required, reconcile, stop);
    if (!svcserv::samePlanAndLive(preview, fromStore)) {
        refuse(svcserv::liveMoved);
    }
    const std::int32_t after = co_await liveBootPID(id, set, std::move(stop));
    validate(journalFile, false, true);
    if (after != pid || readJournalBytes(journalFile) != journalBytes) {
        refuse(svcserv::liveMoved);
    }
    preview.bootPID = pid;
    preview.journalBytes = std::move(journalBytes);
    co_return preview;
}

// --- Applies -------------------------------------------------------------------------------------

boost::asio::awaitable<void> SvcgateServices::apply(std::string udid, ServiceSelection selection,
                                                    ServicePlan plan, std::set<std::string> required,
                                                    bool reconcile, Set set, std::stop_token stop) {
    co_await refusing(applyOf(std::move(udid), std::move(selection), std::move(plan), std::move(required),
                              reconcile, std::move(set), std::move(stop)));
}

boost::asio::awaitable<void> SvcgateServices::applyOf(std::string udid, ServiceSelection selection,
                                                      ServicePlan plan, std::set<std::string> required,
                                                      bool reconcile, Set set, std::stop_token stop) {
    const std::string id = simulatorID(udid);
    Listed device = co_await info(id, set, stop);
    if (device.runtime != supportedRuntime || device.state != "Shutdown") {
        refuse(svcserv::needsShutdown);
    }
    const std::string store = storePath(id);
    const std::string storeFolder = std::filesystem::path(store).parent_path();
    const std::string journalFile = journalPath(id);
    validate(storeFolder, true, set.has_value());
    validate(locations_.journalFolder, true, true);
    SvcgateStore original = readStore(store);
    Journaled journal = readJournal(journalFile, set);
    if (reconcile && journal.journal && journal.journal->pending) {
        refuse(svcserv::unfinishedForReconcile);
    }
    SvcgateRecovery inForce =
        journal.journal ? journal.journal->recovery(original.overrides) : SvcgateRecovery{};
    struct stat storeInfo { };
    const bool storeExists = ::lstat(store.c_str(), &storeInfo) == 0;
    const bool originalStoreAbsent = journal.journal ? journal.journal->originalStoreAbsent : !storeExists;

    std::set<std::string> managed = co_await managedLabels(stop);
    ServicePreview fresh = co_await offlinePreviewOf(selection, original.overrides, inForce.receipt,
                                                     inForce.deferredAbsences, required, reconcile, stop);
    if (fresh.plan != plan) {
        refuse("The service plan changed. Review the new changes before applying them.");
    }
    Listed again = co_await info(id, set, stop);
    if (again.state != "Shutdown" || readStore(store).overrides != original.overrides ||
        readJournal(journalFile, set).journal != journal.journal) {
        refuse("The simulator or its service overrides changed. Refresh and try again.");
    }
    if (reconcile && plan.changes.empty()) {
        co_return;
    }
    OverrideStates updated = original.overrides;
    for (const auto& [label, change] : plan.changes) {
        auto found = original.overrides.find(label);
        ServiceOverride before = found == original.overrides.end() ? ServiceOverride::absent : found->second;
        if (!managed.contains(label) || before != change.before) {
            refuse("The service plan did not match the selected simulator.");
        }
        if (change.after == ServiceOverride::absent) {
            updated.erase(label);
        } else {
            updated[label] = change.after;
        }
    }
    // The last moment a cancelled call leaves everything as it was; from the first write on the apply
    // runs to its end so the journal and the store agree.
    throwIfCancelled(stop);

    if (set && updated != original.overrides && ::lstat(storeFolder.c_str(), &storeInfo) != 0 &&
        errno == ENOENT) {
        if (::mkdir(storeFolder.c_str(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), "Could not make " + storeFolder);
        }
    }
    validate(storeFolder, true, updated == original.overrides);
    SvcgateJournal pending;
    pending.receipt = plan.receipt;
    pending.previous = inForce.receipt;
    pending.pending = plan.changes;
    pending.originalStoreAbsent = originalStoreAbsent;
    if (!inForce.deferredAbsences.empty()) {
        pending.previousDeferredAbsences = inForce.deferredAbsences;
    }
    makeJournalFolder();
    writeJournal(pending, journalFile, set);

    if (updated != original.overrides) {
        if (!updated.empty() || !originalStoreAbsent) {
            writeFileAtomically(store, svcgateWriteStore(updated, original.format), 0644);
        } else {
            std::filesystem::remove(store);
        }
        if (readStore(store).overrides != updated) {
            throw SvcgateRefusal("Service override readback failed. The restore receipt was kept.", true);
        }
    }
    if (!plan.receipt) {
        std::filesystem::remove(journalFile);
        co_return;
    }
    SvcgateJournal settled;
    settled.receipt = plan.receipt;
    settled.originalStoreAbsent = originalStoreAbsent;
    writeJournal(settled, journalFile, set);
}

boost::asio::awaitable<ServiceLiveOutcome>
SvcgateServices::applyConfirmedLive(std::string udid, ServicePreview preview, std::set<std::string> required,
                                    Set set, std::stop_token stop) {
    co_return co_await refusing(applyLiveOf(std::move(udid), std::move(preview), std::move(required),
                                            std::move(set), std::move(stop)));
}

// --- Verification --------------------------------------------------------------------------------

boost::asio::awaitable<ServiceVerification> SvcgateServices::verify(std::string udid,
                                                                    std::optional<ServiceSelection> selection,
                                                                    std::set<std::string> required, Set set,
                                                                    std::stop_token stop) {
    co_return co_await refusing(verifyOf(std::move(udid), std::move(selection), std::move(required),
                                         std::move(set), std::move(stop)));
}

boost::asio::awaitable<ServiceVerification>
SvcgateServices::verifyOf(std::string udid, std::optional<ServiceSelection> selection,
                          std::set<std::string> required, Set set, std::stop_token stop) {
    const std::string id = simulatorID(udid);
    Listed device = co_await info(id, set, stop);
    if (device.runtime != supportedRuntime || (device.state != "Shutdown" && device.state != "Booted")) {
        refuse("Profile verification requires a shut-down or booted iOS 27.2 simulator.");
    }
    const std::string store = storePath(id);
    const std::string journalFile = journalPath(id);
    validate(std::filesystem::path(store).parent_path(), true, true);
    validate(locations_.journalFolder, true, true);
    Journaled journal = readJournal(journalFile, set);
    if (journal.journal && journal.journal->pending) {
        refuse("A simulator profile write is unfinished. Resolve it before verification.");
    }
    if (!selection) {
        if (!journal.journal || !journal.journal->receipt) {
            refuse("The simulator has no applied Obrisk profile. Choose Lean or Stock to verify the observed "
                   "overrides.");
        }
        selection = ServiceSelection{journal.journal->receipt->categories,
                                     journal.journal->receipt->serviceOverrides};
    }
    OverrideStates saved = readStore(store).overrides;

    std::optional<OverrideStates> live;
    std::optional<std::int32_t> bootPID;
    if (device.state == "Booted") {
        bootPID = co_await liveBootPID(id, set, stop);
        std::vector<std::string> print{"print-disabled", "system"};
        std::string printed = co_await launchctl(id, std::move(print), std::chrono::seconds{12}, set, stop);
        live = svcgateLiveOverrides(printed);
        if (co_await liveBootPID(id, set, stop) != *bootPID) {
            refuse("The simulator restarted during profile verification. Try again.");
        }
    } else {
        Listed again = co_await info(id, set, stop);
        if (again.runtime != device.runtime || again.state != device.state) {
            refuse("The simulator state changed during profile verification. Try again.");
        }
    }
    validate(journalFile, false, true);
    if (readStore(store).overrides != saved || readJournalBytes(journalFile) != journal.bytes) {
        refuse(svcserv::overridesMoved);
    }

    JSONObject inspection{{"selection", svcgateSelectionJSON(*selection)},
                          {"saved", svcgateOverridesJSON(saved)},
                          {"required", sortedTexts(required)}};
    if (live) {
        inspection["live"] = svcgateOverridesJSON(*live);
    }
    // The digest covers only what the simulator holds, so two verifications of an unchanged simulator
    // agree whatever they verify.
    JSONValue snapshot = JSONValue::array(
        {svcgateOverridesJSON(saved), svcgateOverridesJSON(live.value_or(OverrideStates{}))});
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"verify-report", JSONValue(std::move(inspection)).encoded()};
    std::string report = co_await helper.run(std::move(words), std::chrono::seconds{5}, std::move(stop));
    co_return ServiceVerification{std::move(report), bootPID, sha256Hex(snapshot.encoded())};
}

// --- Storage and members --------------------------------------------------------------------------

boost::asio::awaitable<std::string> SvcgateServices::storage(std::string udid, Set set,
                                                             std::stop_token stop) {
    co_return co_await refusing(storageOf(std::move(udid), std::move(set), std::move(stop)));
}

boost::asio::awaitable<SvcgateServices::Listed>
SvcgateServices::storageTarget(const std::string& udid, const Set& set, std::stop_token stop) {
    const std::string id = simulatorID(udid);
    Listed device = co_await info(id, set, std::move(stop));
    if (device.state != "Shutdown") {
        refuse("Shut down the simulator before scanning storage.");
    }
    if (!device.dataPath) {
        refuse("CoreSimulator did not report this simulator's data directory.");
    }
    co_return device;
}

boost::asio::awaitable<std::string> SvcgateServices::storageOf(std::string udid, Set set,
                                                               std::stop_token stop) {
    Listed target = co_await storageTarget(udid, set, stop);
    JSONValue request = JSONValue::object({{"udid", target.udid}, {"data_directory", *target.dataPath}});
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"ios-storage", request.encoded()};
    std::string report = co_await helper.run(std::move(words), std::chrono::seconds{30}, stop);
    const std::string scanned = StorageReport::decode(report).udid;
    Listed again = co_await storageTarget(udid, set, std::move(stop));
    if (scanned != target.udid || again.udid != target.udid || again.dataPath != target.dataPath ||
        again.runtime != target.runtime) {
        refuse("The simulator changed during the storage scan. Scan again when it is shut down.");
    }
    co_return report;
}

boost::asio::awaitable<std::vector<ControlDevice>> SvcgateServices::members(SimulatorDeviceSet set,
                                                                            std::stop_token stop) {
    co_return co_await refusing(membersOf(std::move(set), std::move(stop)));
}

boost::asio::awaitable<std::vector<ControlDevice>> SvcgateServices::membersOf(SimulatorDeviceSet set,
                                                                              std::stop_token stop) {
    const Set bound = set;
    std::vector<Listed> listed = co_await inventory(bound, std::move(stop));
    std::vector<ControlDevice> devices;
    for (const Listed& device : listed) {
        if (device.runtime != supportedRuntime) {
            continue;
        }
        set.checkMember(device.udid, device.dataPath, locations_.otherSets, refuser());
        auto [refusal, form] = svcserv::familyOf(identifySimulatorFamily(device.deviceTypeIdentifier));
        ControlDevice row;
        row.id = "sim:" + device.udid;
        row.kind = ControlDeviceKind::simulator;
        row.name = device.name.value_or(device.udid);
        row.state = device.state == "Booted"     ? ControlDeviceState::ready
                    : device.state == "Shutdown" ? ControlDeviceState::stopped
                                                 : ControlDeviceState::blocked;
        if (refusal) {
            row.state = ControlDeviceState::blocked;
            row.reason = std::string(*refusal);
            row.unsupportedReason = std::string(*refusal);
        }
        row.formFactor = form;
        devices.push_back(std::move(row));
    }
    std::stable_sort(devices.begin(), devices.end(),
                     [](const ControlDevice& a, const ControlDevice& b) { return a.id < b.id; });
    co_return devices;
}

} // namespace obrisk
