// Live service changes of a booted simulator: the checks before anything is written, the journal
// written ahead, the override writes with their readbacks, the job removals and reloads, and
// launchd's confirmation of the result.

#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"
#include "Devices/Common/Tools.h"
#include "Platform/PropertyList.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace obrisk {
namespace svclive {

constexpr std::string_view restarted = "The simulator restarted.";
constexpr std::string_view stopped =
    "Live service changes stopped. The receipt was kept. Shut down the simulator before restoring. ";
constexpr std::chrono::seconds launchctlTimeout{12};
constexpr std::chrono::milliseconds readbackWindow{3000};
constexpr std::chrono::milliseconds readbackSpacing{75};
constexpr std::size_t bootoutBatch = 32;
constexpr std::size_t bootstrapChunk = 16;
constexpr std::uintmax_t largestJobFile = 1 << 20;

// A readback whose store never showed what was expected; the person reads its text.
class SavedOverrideMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<std::int32_t> toolStatus(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Tools::Failure& tool) {
        return tool.status();
    } catch (...) {
        return std::nullopt;
    }
}

// A tool ended by a signal or its time-out may still be running, with its change still to come.
bool mayStillBeRunning(const std::exception_ptr& failure) {
    std::optional<std::int32_t> status = toolStatus(failure);
    return status && (*status == 9 || *status == 15 || *status > 128);
}

bool alive(std::int32_t pid) {
    return ::kill(pid, 0) == 0;
}

std::string userDomain() {
    return "user/" + std::to_string(::geteuid());
}

ServiceOverride at(const OverrideStates& overrides, const std::string& label) {
    auto found = overrides.find(label);
    return found == overrides.end() ? ServiceOverride::absent : found->second;
}

std::string jobFileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs the children at once on this coroutine's executor, none cancelling another, and answers the
// failures in the order the children ended.
boost::asio::awaitable<std::vector<std::exception_ptr>>
settled(std::vector<boost::asio::awaitable<void>> children) {
    auto executor = co_await boost::asio::this_coro::executor;
    using Operation = decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<void>>(),
                                                     boost::asio::deferred));
    std::vector<Operation> operations;
    for (auto& child : children) {
        operations.push_back(boost::asio::co_spawn(executor, std::move(child), boost::asio::deferred));
    }
    auto [order, failures] =
        co_await boost::asio::experimental::make_parallel_group(std::move(operations))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    std::vector<std::exception_ptr> ended;
    for (std::size_t index : order) {
        if (failures[index]) {
            ended.push_back(failures[index]);
        }
    }
    co_return ended;
}

} // namespace svclive

// The job files of the runtime that declare the labels: regular files of at most 1 MiB in the
// runtime's LaunchDaemons and LaunchAgents, no links followed; a label declared twice is left out.
std::map<std::string, std::string> svcgateJobPaths(const std::filesystem::path& root,
                                                   const std::set<std::string>& labels) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path resolved = fs::canonical(root, error);
    std::map<std::string, std::string> paths;
    if (error || resolved.filename() != "RuntimeRoot") {
        return paths;
    }
    std::set<std::string> duplicated;
    for (const char* name : {"LaunchDaemons", "LaunchAgents"}) {
        fs::path folder = resolved / "System" / "Library" / name;
        if (fs::canonical(folder, error) != folder || error) {
            continue;
        }
        fs::directory_iterator entries(folder, error);
        if (error) {
            continue;
        }
        for (const fs::directory_entry& entry : entries) {
            const std::string file = entry.path().filename().string();
            fs::file_status status = entry.symlink_status(error);
            if (error || file.starts_with(".") || entry.path().extension() != ".plist" ||
                !fs::is_regular_file(status)) {
                continue;
            }
            std::uintmax_t size = entry.file_size(error);
            if (error || size == 0 || size > svclive::largestJobFile) {
                continue;
            }
            std::optional<PropertyList> job = parsePropertyList(svclive::jobFileBytes(entry.path()));
            const PropertyList* label = job && job->isDictionary() ? job->find("Label") : nullptr;
            if (!label || !label->isString() || !labels.contains(label->text()) ||
                duplicated.contains(label->text())) {
                continue;
            }
            if (!paths.emplace(label->text(), entry.path().string()).second) {
                paths.erase(label->text());
                duplicated.insert(label->text());
            }
        }
    }
    return paths;
}

// What the checks hand to the changes.
struct SvcgateServices::LiveApply {
    std::string udid;
    ServicePreview preview;
    std::int32_t pid = 0;
    std::set<std::string> required;
    OverrideStates starting;
    SvcgateJournal journal;
    bool originalStoreAbsent = false;
    std::vector<std::string> toDisable; // sorted
    std::vector<std::string> toEnable; // sorted
    JobPaths disablePaths;
    JobPaths enablePaths;
    Set set;
    std::stop_token stop; // the caller's: ends the tools, and is looked for before every launchd change
};

// --- launchd's view ------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<SvcgateServices::LiveDomain>>
SvcgateServices::registeredDomains(const std::string& udid, const Set& set, const std::stop_token& stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string user = svclive::userDomain();
    std::vector<std::string> printSystem{"print", "system"};
    std::vector<std::string> printUser{"print", user};
    auto [system, users] =
        co_await (launchctl(udid, std::move(printSystem), svclive::launchctlTimeout, set, stop) &&
                  launchctl(udid, std::move(printUser), svclive::launchctlTimeout, set, stop));
    co_return std::vector<LiveDomain>{{"system", svcgateRegistered(system, "system")},
                                      {user, svcgateRegistered(users, user)}};
}

boost::asio::awaitable<std::set<std::string>>
SvcgateServices::registeredLabels(const std::string& udid, const Set& set, const std::stop_token& stop) {
    std::set<std::string> labels;
    for (LiveDomain& domain : co_await registeredDomains(udid, set, stop)) {
        labels.merge(domain.labels);
    }
    co_return labels;
}

boost::asio::awaitable<SvcgateServices::JobPaths>
SvcgateServices::liveJobPaths(std::set<std::string> labels, const Set& set, const std::stop_token& stop) {
    if (labels.empty()) {
        co_return JobPaths{};
    }
    std::vector<std::string> list{"list", "runtimes", "--json"};
    std::string output = co_await xcrun(std::move(list), set, std::chrono::seconds{10}, stop);
    JSONValue listing;
    try {
        listing = JSONValue::parse(output);
    } catch (const JSONParseError&) {
        throw SvcgateDecodeError("The simulator runtime list is not JSON.");
    }
    const JSONValue* runtimes = listing["runtimes"];
    if (!runtimes || !runtimes->asArray()) {
        throw SvcgateDecodeError("The simulator runtime list has no runtimes.");
    }
    for (const JSONValue& runtime : *runtimes->asArray()) {
        const JSONValue* identifier = runtime["identifier"];
        const JSONValue* available = runtime["isAvailable"];
        const JSONValue* root = runtime["runtimeRoot"];
        if (!identifier || !identifier->asString() || !available || !available->asBool()) {
            throw SvcgateDecodeError("The simulator runtime list has an unfamiliar runtime.");
        }
        if (*identifier->asString() != supportedRuntime || !*available->asBool()) {
            continue;
        }
        if (!root || !root->asString() || !root->asString()->starts_with("/")) {
            co_return JobPaths{};
        }
        co_return svcgateJobPaths(*root->asString(), labels);
    }
    co_return JobPaths{};
}

// --- Readbacks -----------------------------------------------------------------------------------

boost::asio::awaitable<OverrideStates>
SvcgateServices::readLiveStore(const std::string& store, const OverrideStates& expected,
                               const std::optional<OverrideStates>& verifiedLive, const std::string& phase,
                               const std::stop_token& stop) {
    const Clock::TimePoint deadline = clock_.now() + svclive::readbackWindow;
    std::optional<OverrideStates> last;
    while (true) {
        throwIfCancelled(stop);
        try {
            OverrideStates read = readStore(store).overrides;
            if (read == expected ||
                (verifiedLive && svcgateMatchesWithRuntimeEnables(read, expected, *verifiedLive))) {
                co_return read;
            }
            last = std::move(read);
        } catch (const SvcgateDecodeError&) {
            // Being rewritten: this attempt read nothing.
        }
        if (clock_.now() >= deadline) {
            break;
        }
        co_await clock_.sleep(svclive::readbackSpacing, stop);
    }
    throw svclive::SavedOverrideMismatch("Launchd did not report the expected saved overrides " + phase +
                                         "." +
                                         (last ? svcgateMismatchDetail(*last, expected) : std::string()));
}

boost::asio::awaitable<SvcgateServices::LiveBatch>
SvcgateServices::readLiveBatch(const std::vector<std::string>& labels, bool enable, const std::string& udid,
                               std::int32_t pid, const SvcgateJournal& pending, const OverrideStates& before,
                               const std::string& phase, bool allowUnwritten,
                               const std::optional<OverrideStates>& initialLive, const Set& set,
                               const std::stop_token& stop) {
    const ServiceOverride target = enable ? ServiceOverride::enabled : ServiceOverride::disabled;
    OverrideStates expected = before;
    for (const std::string& label : labels) {
        expected[label] = target;
    }
    const std::string store = storePath(udid);
    std::exception_ptr first;
    try {
        OverrideStates read = co_await readLiveStore(store, expected, initialLive, phase, stop);
        co_return LiveBatch{std::move(read), std::vector<std::string>()};
    } catch (const svclive::SavedOverrideMismatch&) {
        first = std::current_exception();
    }
    // The file did not catch up: ask launchd itself, on the same boot and with the journal unchanged.
    std::vector<std::string> printDisabled{"print-disabled", "system"};
    OverrideStates live = svcgateLiveOverrides(
        co_await launchctl(udid, std::move(printDisabled), svclive::launchctlTimeout, set, stop));
    if (co_await liveBootPID(udid, set, stop) != pid) {
        std::rethrow_exception(first);
    }
    const std::string journalFile = journalPath(udid);
    validate(journalFile, false, true);
    std::optional<std::string> bytes = readJournalBytes(journalFile);
    if (!bytes || SvcgateJournal::decode(*bytes) != pending) {
        std::rethrow_exception(first);
    }
    OverrideStates confirmed =
        co_await readLiveStore(store, live, std::nullopt, "while confirming " + phase, stop);
    OverrideStates updated = before;
    std::vector<std::string> missing;
    for (const std::string& label : labels) {
        if (svclive::at(confirmed, label) == target) {
            updated[label] = target;
        } else {
            missing.push_back(label);
        }
    }
    bool touchesCompanions = false;
    if (pending.pending) {
        for (const auto& [label, change] : *pending.pending) {
            touchesCompanions = touchesCompanions || svcgateNanoDaemons().contains(label);
        }
    }
    const bool accepted = confirmed == updated ||
                          (!touchesCompanions && svcgateMatchesWithRuntimeEnables(confirmed, updated, live));
    if (!accepted || (!allowUnwritten && !missing.empty())) {
        std::rethrow_exception(first);
    }
    co_return LiveBatch{std::move(confirmed), std::move(missing)};
}

// --- Writes --------------------------------------------------------------------------------------

std::optional<std::string> SvcgateServices::svcgateHelper() const {
    std::string path = (std::filesystem::path(locations_.helperFolder) / "svcgate").string();
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return path;
}

boost::asio::awaitable<bool> SvcgateServices::helperWritesEnables(const std::string& helper,
                                                                  const std::string& udid, const Set& set,
                                                                  const std::stop_token& stop) {
    std::string answer;
    try {
        std::vector<std::string> probe{"spawn", udid, helper, "--supports-enable"};
        answer = co_await xcrun(std::move(probe), set, std::chrono::seconds{5}, stop);
    } catch (...) {
        throwIfCancelled(stop); // a probe ended by the cancellation is no answer about the helper
        co_return false; // an older helper, or one that could not run, writes enables one by one
    }
    co_return text::trim(answer, " \t\r\n") == "enable-v1";
}

boost::asio::awaitable<void> SvcgateServices::writeOneJob(std::string verb, std::string label,
                                                          std::string udid, std::int32_t pid, Set set,
                                                          std::stop_token stop) {
    throwIfCancelled(stop);
    if (!svclive::alive(pid)) {
        throw SvcgateRefusal(std::string(svclive::restarted));
    }
    std::vector<std::string> line{verb, "system/" + label};
    co_await launchctl(udid, std::move(line), svclive::launchctlTimeout, set, std::move(stop));
}

boost::asio::awaitable<void> SvcgateServices::writeJobs(std::vector<std::string> labels, bool enable,
                                                        std::string udid, std::int32_t pid,
                                                        std::optional<std::string> helper, Set set,
                                                        std::stop_token stop) {
    const std::string verb = enable ? "enable" : "disable";
    if (helper) {
        std::vector<std::string> line{"spawn", udid, *helper};
        if (enable) {
            line.push_back("--enable");
        }
        line.insert(line.end(), {udid, std::to_string(pid)});
        line.insert(line.end(), labels.begin(), labels.end());
        co_await xcrun(std::move(line), set, std::chrono::seconds{14}, std::move(stop));
        co_return;
    }
    std::vector<boost::asio::awaitable<void>> children;
    for (const std::string& label : labels) {
        children.push_back(writeOneJob(verb, label, udid, pid, set, stop));
    }
    // The first failure, unless a later one may have left its launchctl running.
    std::exception_ptr kept;
    for (const std::exception_ptr& failure : co_await svclive::settled(std::move(children))) {
        if (!kept || svclive::mayStillBeRunning(failure)) {
            kept = failure;
        }
    }
    if (kept) {
        std::rethrow_exception(kept);
    }
}

boost::asio::awaitable<OverrideStates>
SvcgateServices::writeLiveOverrides(const std::vector<std::string>& labels, bool enable,
                                    const std::string& udid, std::int32_t pid, const SvcgateJournal& pending,
                                    OverrideStates expected, const Set& set, const std::stop_token& stop) {
    if (labels.empty()) {
        co_return expected;
    }
    // Small changes go through launchctl; large ones through svcgate, eight labels a run.
    std::optional<std::string> writer;
    std::size_t batch = enable ? 1 : 4;
    if (labels.size() > 8) {
        std::optional<std::string> helper = svcgateHelper();
        if (helper && (!enable || co_await helperWritesEnables(*helper, udid, set, stop))) {
            writer = helper;
            batch = 8;
        }
    }
    const std::string verb = enable ? "enable" : "disable";
    OverrideStates running = std::move(expected);
    for (std::size_t start = 0; start < labels.size(); start += batch) {
        throwIfCancelled(stop);
        if (!svclive::alive(pid)) {
            throw SvcgateRefusal(std::string(svclive::restarted));
        }
        std::vector<std::string> part(labels.begin() + start,
                                      labels.begin() + std::min(labels.size(), start + batch));
        co_await writeJobs(part, enable, udid, pid, writer, set, stop);
        const std::string phase = "after the " + verb + " batch starting with " + part.front();
        LiveBatch read = co_await readLiveBatch(part, enable, udid, pid, pending, running, phase, true,
                                                std::nullopt, set, stop);
        if (!read.missing.empty()) {
            throwIfCancelled(stop);
            co_await writeJobs(read.missing, enable, udid, pid, writer, set, stop);
            read = co_await readLiveBatch(read.missing, enable, udid, pid, pending, read.saved,
                                          phase + " and its retry", false, std::nullopt, set, stop);
        }
        running = std::move(read.saved);
    }
    co_return running;
}

boost::asio::awaitable<void> SvcgateServices::requireCapabilities(const std::set<std::string>& required,
                                                                  const OverrideStates& observed,
                                                                  const std::stop_token& stop) {
    if (required.empty()) {
        co_return;
    }
    JSONValue request = svcgateRequest(ServiceSelection{}, observed, std::nullopt, required, false);
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"plan", request.encoded()};
    co_await helper.run(std::move(words), std::chrono::seconds{5}, stop);
}

// --- Jobs ----------------------------------------------------------------------------------------

// A launchctl change whose ordinary failure (the job already gone or loaded) is no failure; one ended
// by a signal or its time-out is.
boost::asio::awaitable<void> SvcgateServices::tolerantLaunchctl(const std::string& udid,
                                                                std::vector<std::string> arguments,
                                                                std::int32_t pid, const Set& set,
                                                                const std::stop_token& stop) {
    throwIfCancelled(stop);
    if (!svclive::alive(pid)) {
        throw SvcgateRefusal(std::string(svclive::restarted));
    }
    try {
        co_await launchctl(udid, std::move(arguments), svclive::launchctlTimeout, set, stop);
    } catch (const Tools::Failure&) {
        if (svclive::mayStillBeRunning(std::current_exception())) {
            throw;
        }
    }
}

boost::asio::awaitable<void> SvcgateServices::reloadJobs(const JobPaths& paths, const std::string& udid,
                                                         std::int32_t pid, const Set& set,
                                                         const std::stop_token& stop) {
    if (paths.empty()) {
        co_return;
    }
    std::set<std::string> registered = co_await registeredLabels(udid, set, stop);
    std::vector<std::string> toLoad;
    for (const auto& [label, path] : paths) {
        if (!registered.contains(label)) {
            toLoad.push_back(label);
        }
    }
    const std::string user = svclive::userDomain();
    auto bootstrap = [&](std::vector<std::string>::const_iterator from,
                         std::vector<std::string>::const_iterator to) {
        std::vector<std::string> line{"bootstrap", user};
        for (auto label = from; label != to; ++label) {
            line.push_back(paths.at(*label));
        }
        return tolerantLaunchctl(udid, std::move(line), pid, set, stop);
    };
    if (toLoad.size() == 1) {
        co_await bootstrap(toLoad.begin(), toLoad.end());
        co_return;
    }
    for (std::size_t start = 0; start < toLoad.size(); start += svclive::bootstrapChunk) {
        co_await bootstrap(toLoad.begin() + start,
                           toLoad.begin() + std::min(toLoad.size(), start + svclive::bootstrapChunk));
    }
    if (toLoad.empty()) {
        co_return;
    }
    registered = co_await registeredLabels(udid, set, stop);
    for (auto label = toLoad.begin(); label != toLoad.end(); ++label) {
        if (!registered.contains(*label)) {
            co_await bootstrap(label, label + 1);
        }
    }
}

// --- The apply -----------------------------------------------------------------------------------

std::string SvcgateServices::describeFailure(const std::exception_ptr& failure) const {
    try {
        std::rethrow_exception(failure);
    } catch (const SvcgateRefusal& refusal) {
        return refusal.what();
    } catch (const SvcgateDecodeError& error) {
        return error.what();
    } catch (const svclive::SavedOverrideMismatch& mismatch) {
        return mismatch.what();
    } catch (const Tools::Failure& tool) {
        return tool.message();
    } catch (...) {
        return model_.describe(failure);
    }
}

boost::asio::awaitable<ServiceLiveOutcome> SvcgateServices::applyLiveOf(std::string udid,
                                                                        ServicePreview preview,
                                                                        std::set<std::string> required,
                                                                        Set set, std::stop_token stop) {
    const std::string id = simulatorID(udid);
    if (!preview.bootPID || !preview.launchdChanges || !preview.deferredAbsences) {
        refuse("The simulator boot is unavailable. Preview again.");
    }
    const std::int32_t pid = *preview.bootPID;
    const std::string store = storePath(id);
    const std::string journalFile = journalPath(id);
    validate(std::filesystem::path(store).parent_path(), true, false);
    validate(locations_.journalFolder, true, true);
    Journaled journal = readJournal(journalFile, set);
    const OverrideStates starting = readStore(store).overrides;
    const SvcgateRecovery recovery =
        journal.journal ? journal.journal->recovery(starting) : SvcgateRecovery{};

    constexpr std::string_view moved = "The simulator or saved overrides changed. Preview again.";
    if (journal.bytes != preview.journalBytes || (journal.journal && journal.journal->pending) ||
        !svclive::alive(pid)) {
        refuse(moved);
    }
    for (const auto& [label, change] : *preview.launchdChanges) {
        if (svclive::at(starting, label) != change.before) {
            refuse(moved);
        }
    }
    struct stat storeInfo { };
    const bool originalStoreAbsent =
        journal.journal ? journal.journal->originalStoreAbsent : ::lstat(store.c_str(), &storeInfo) != 0;

    // Nothing to change and the receipt already in force: nothing is touched.
    const std::optional<ServiceReceipt> inForce = journal.journal ? recovery.receipt : std::nullopt;
    if (preview.launchdChanges->empty() && preview.plan.receipt == inForce) {
        ServiceLiveOutcome outcome;
        if (journal.journal && journal.journal->idleXPCRegistrationsAtLastApply) {
            outcome.idleXPCRegistrations = *journal.journal->idleXPCRegistrationsAtLastApply;
        }
        outcome.deferredAbsences = *preview.deferredAbsences;
        co_return outcome;
    }

    LiveApply apply;
    apply.udid = id;
    apply.pid = pid;
    apply.required = std::move(required);
    apply.starting = starting;
    apply.originalStoreAbsent = originalStoreAbsent;
    apply.set = set;
    apply.stop = stop;
    std::set<std::string> disableSet;
    for (const auto& [label, change] : *preview.launchdChanges) {
        (change.after == ServiceOverride::disabled ? apply.toDisable : apply.toEnable).push_back(label);
    }
    disableSet.insert(apply.toDisable.begin(), apply.toDisable.end());

    std::set<std::string> registered = co_await registeredLabels(id, set, stop);
    std::set<std::string> registeredToDisable;
    std::set_intersection(disableSet.begin(), disableSet.end(), registered.begin(), registered.end(),
                          std::inserter(registeredToDisable, registeredToDisable.end()));
    try {
        apply.disablePaths = co_await liveJobPaths(std::move(registeredToDisable), set, stop);
    } catch (...) {
        throwIfCancelled(stop); // a lookup ended by the cancellation ends the apply, not just the lookup
        apply.disablePaths.clear(); // the domain bootouts still remove them
    }
    std::set<std::string> enableSet(apply.toEnable.begin(), apply.toEnable.end());
    apply.enablePaths = co_await liveJobPaths(std::move(enableSet), set, stop);

    const std::int32_t now = co_await liveBootPID(id, set, stop);
    validate(journalFile, false, true);
    if (now != pid || readStore(store).overrides != starting ||
        readJournalBytes(journalFile) != journal.bytes) {
        refuse("The simulator boot, saved overrides, or receipt changed before applying.");
    }
    // Nothing has changed yet: a cancelled call ends here and leaves no journal.
    throwIfCancelled(stop);

    apply.journal.receipt = preview.plan.receipt;
    apply.journal.previous = journal.journal ? recovery.receipt : std::nullopt;
    apply.journal.pending = *preview.launchdChanges;
    apply.journal.originalStoreAbsent = originalStoreAbsent;
    apply.journal.liveBootPID = pid;
    apply.journal.deferredAbsences = *preview.deferredAbsences;
    apply.journal.previousDeferredAbsences =
        journal.journal ? recovery.deferredAbsences : std::set<std::string>{};
    apply.journal.simulatorSet = set ? std::optional(set->scope) : std::nullopt;
    makeJournalFolder();
    writeJournal(apply.journal, journalFile, set);
    apply.preview = std::move(preview);

    // From here on the simulator may be half changed: every failure keeps the journal and says so.
    std::exception_ptr failure;
    try {
        co_return co_await changeLive(apply);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::int32_t> status = svclive::toolStatus(failure);
    // A cancelled apply may have stopped between a write and its readback.
    const bool unconfirmed = stop.stop_requested() || svclive::mayStillBeRunning(failure) || status == 75;
    throw SvcgateRefusal(std::string(svclive::stopped) + describeFailure(failure), unconfirmed);
}

boost::asio::awaitable<ServiceLiveOutcome> SvcgateServices::changeLive(const LiveApply& apply) {
    const std::string& id = apply.udid;
    const Set& set = apply.set;
    const std::stop_token& stop = apply.stop;
    const ServicePreview& preview = apply.preview;
    const ServiceChanges& changes = *preview.launchdChanges;

    const std::vector<std::string> none;
    LiveBatch before = co_await readLiveBatch(none, false, id, apply.pid, apply.journal, apply.starting,
                                              "before applying live changes", false, std::nullopt, set, stop);
    OverrideStates enabled = co_await writeLiveOverrides(apply.toEnable, true, id, apply.pid, apply.journal,
                                                         before.saved, set, stop);
    const OverrideStates written =
        co_await writeLiveOverrides(apply.toDisable, false, id, apply.pid, apply.journal, enabled, set, stop);

    // The disabled services' jobs leave: by their job files, then by name in each domain still listing them.
    std::vector<std::string> jobFiles;
    for (const std::string& label : apply.toDisable) {
        if (auto path = apply.disablePaths.find(label); path != apply.disablePaths.end()) {
            jobFiles.push_back(path->second);
        }
    }
    for (std::size_t start = 0; start < jobFiles.size(); start += svclive::bootoutBatch) {
        std::vector<std::string> line{"bootout", svclive::userDomain()};
        line.insert(line.end(), jobFiles.begin() + start,
                    jobFiles.begin() + std::min(jobFiles.size(), start + svclive::bootoutBatch));
        co_await tolerantLaunchctl(id, std::move(line), apply.pid, set, stop);
    }
    for (const LiveDomain& domain : co_await registeredDomains(id, set, stop)) {
        for (const std::string& label : apply.toDisable) {
            if (domain.labels.contains(label)) {
                std::vector<std::string> bootout{"bootout", domain.name + "/" + label};
                co_await tolerantLaunchctl(id, std::move(bootout), apply.pid, set, stop);
            }
        }
    }
    co_await reloadJobs(apply.enablePaths, id, apply.pid, set, stop);

    using namespace boost::asio::experimental::awaitable_operators;
    std::vector<std::string> printDisabled{"print-disabled", "system"};
    auto [domains, printed] =
        co_await (registeredDomains(id, set, stop) &&
                  launchctl(id, std::move(printDisabled), svclive::launchctlTimeout, set, stop));
    const OverrideStates live = svcgateLiveOverrides(printed);
    co_await requireCapabilities(apply.required, live, stop);
    for (const auto& [label, change] : changes) {
        auto reported = live.find(label);
        if (reported == live.end() || reported->second != change.after) {
            throw SvcgateRefusal("Launchd did not confirm every override.");
        }
    }

    ServiceLiveOutcome outcome;
    for (const std::string& label : apply.toEnable) {
        bool listed = std::any_of(domains.begin(), domains.end(),
                                  [&](const LiveDomain& domain) { return domain.labels.contains(label); });
        if (!listed) {
            outcome.enabledWithoutRegistration.push_back(label);
        }
    }
    std::set<std::string> idle;
    for (const LiveDomain& domain : domains) {
        for (const std::string& label : apply.toDisable) {
            if (!domain.labels.contains(label)) {
                continue;
            }
            const std::string target = domain.name + "/" + label;
            std::vector<std::string> print{"print", target};
            std::string shown =
                co_await launchctl(id, std::move(print), svclive::launchctlTimeout, set, stop);
            if (!svcgateIsIdleRuntimeXPC(shown, domain.name, label)) {
                throw SvcgateRefusal("Launchd did not confirm removal of " + label + " in " + domain.name +
                                     ".");
            }
            idle.insert(label);
        }
    }
    if (co_await liveBootPID(id, set, stop) != apply.pid) {
        throw SvcgateRefusal(std::string(svclive::restarted));
    }
    LiveBatch final = co_await readLiveBatch(none, false, id, apply.pid, apply.journal, written,
                                             "at final verification", false, live, set, stop);
    for (const auto& [label, state] : final.saved) {
        if (!apply.starting.contains(label) && !changes.contains(label)) {
            outcome.preservedRuntimeEnables.push_back(label);
        }
    }

    const std::string journalFile = journalPath(id);
    if (!preview.plan.receipt && preview.deferredAbsences->empty()) {
        std::filesystem::remove(journalFile);
    } else {
        SvcgateJournal completed;
        completed.receipt = preview.plan.receipt;
        completed.originalStoreAbsent = apply.originalStoreAbsent;
        if (!idle.empty()) {
            completed.idleXPCRegistrationsAtLastApply = std::vector<std::string>(idle.begin(), idle.end());
        }
        if (!preview.deferredAbsences->empty()) {
            completed.deferredAbsences = *preview.deferredAbsences;
        }
        writeJournal(completed, journalFile, set);
    }
    outcome.idleXPCRegistrations.assign(idle.begin(), idle.end());
    outcome.deferredAbsences = *preview.deferredAbsences;
    co_return outcome;
}

} // namespace obrisk
