// Guest trim's changes: the preview and its plan, the watch against the receipt, the cached-process
// limit's readback, and the change in its three stages (plan, checks and receipt commit, run).

#include "Devices/Android/Guest/EmulatorGuestTrim.h"

#include "DeviceControl/Protocol/ControlDigest.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <charconv>

namespace obrisk {

namespace {

using namespace std::chrono_literals;
using Kind = GuestTrimState::Kind;

// Refusals from planChange and checkChange reach the caller as they are, because no guest setting
// has been written by then. change() catches those thrown inside runChange and rewords them to say
// that the trim may be partial.
[[noreturn]] void changeRefused(std::string message) {
    throw BackendFailure::unavailable(std::move(message));
}

JSONValue entriesJSON(const std::vector<GuestTrimState::Entry>& entries) {
    JSONArray list;
    for (const GuestTrimState::Entry& entry : entries) {
        list.push_back(entry.toJSON());
    }
    return JSONValue(std::move(list));
}

// A reply that is not a JSON array throws, so a malformed plan cannot pass for an empty one, which
// planChange would take as nothing to do. The order of the list is kept, and runChange works
// through it in that order.
std::vector<GuestTrimState::Change> changesOf(const std::string& reply) {
    JSONValue value = JSONValue::parse(reply);
    const JSONArray* list = value.asArray();
    if (!list) {
        throw JSONDecodeError("the plan is not a list of changes");
    }
    std::vector<GuestTrimState::Change> changes;
    for (const JSONValue& change : *list) {
        changes.push_back(GuestTrimState::Change::fromJSON(change));
    }
    return changes;
}

// Entries of these two kinds hold the cached-process limit. Reading such a setting back is not
// enough, because ActivityManager has to be using the value too, so callers use this test to add
// that check.
bool isCacheKind(Kind kind) {
    return kind == Kind::config || kind == Kind::configOverride;
}

} // namespace

// State shared by the three stages of change(), which owns it and passes it by reference.
// planChange fills everything derived from the folder, the receipt and the plan, checkChange adds
// the boot, and runChange only reads it.
struct EmulatorGuestTrim::Work {
    std::string avd;
    std::string serial;
    bool restoring = false;
    // The preview that the caller agreed to. planChange looks at watchToken first, so this decides
    // the route only when there is no token.
    std::optional<GuestTrimState::Preview> expected;
    std::optional<std::string> watchToken;
    std::filesystem::path folder;
    std::filesystem::path receiptFile;
    // The receipt file's bytes as planning found them, or nullopt when there was no receipt. Later
    // stages read the file again and compare, so a receipt written by someone else in the meantime
    // is noticed.
    std::optional<std::string> startBytes;
    std::optional<GuestTrimState> current;
    // The receipt this change works from: the existing one, the one from a fresh plan, or a new
    // one built from captured values. On a restore, a copy of it marked as restored is written at
    // the end.
    GuestTrimState next;
    std::vector<GuestTrimState::Change> changes;
    // Set only on the watch route, from the boot that was inspected. The boot field below is read
    // later by checkChange, and from then on each step of the run must still see that same boot.
    std::optional<std::string> expectedBoot;
    std::string boot;
};

// Joins the text by hand, which fixes the order of the keys. Each value still goes through
// JSONValue, so quotes in a setting's name are escaped. The expect key is left out, not written as
// null, when there is no token.
std::string EmulatorGuestTrim::WatchReport::encoded() const {
    auto list = [](const std::vector<std::string>& texts) {
        JSONArray array;
        for (const std::string& text : texts) {
            array.emplace_back(text);
        }
        return JSONValue(std::move(array)).encoded();
    };
    std::string text = "{\"bootId\":" + JSONValue(bootId).encoded() +
                       ",\"frameworkPID\":" + JSONValue(frameworkPID).encoded() +
                       ",\"receiptSHA256\":" + JSONValue(receiptSHA256).encoded() +
                       ",\"matches\":" + JSONValue(matches).encoded() +
                       ",\"restored\":" + JSONValue(restored).encoded() + ",\"changes\":" + list(changes) +
                       ",\"conflicts\":" + list(conflicts);
    if (expect) {
        text += ",\"expect\":" + JSONValue(*expect).encoded();
    }
    return text + "}";
}

// Takes the three limit lines from dumpsys and hands them unparsed to perfprobe, which works out
// the effective and expected numbers. dumpsys gets 3 seconds of its own, inside the 5 given to the
// adb call. Without a configured value the request has no such key.
boost::asio::awaitable<EmulatorGuestTrim::CacheReadback>
EmulatorGuestTrim::cachedProcesses(std::string serial, std::optional<std::string> configured) const {
    std::string settings =
        co_await setup_.tools.adb(serial,
                                  {"shell", "dumpsys -t 3 activity settings | grep -E "
                                            "'^[[:space:]]*(CUR_MAX_CACHED_PROCESSES|"
                                            "mCustomizedMaxCachedProcesses|mOverrideMaxCachedProcesses)='"},
                                  5s);
    JSONObject request{{"activity_settings", JSONValue(std::move(settings))}};
    if (configured) {
        request["configured"] = JSONValue(*configured);
    }
    std::string reply =
        co_await setup_.tools.perfprobe({"android-guest-cache", JSONValue(std::move(request)).encoded()}, 5s);
    JSONValue value = JSONValue::parse(reply);
    JSONObjectReader reader(value);
    co_return CacheReadback{reader.integer("effective"), reader.integer("expected"),
                            reader.optionalInteger("developer_override"), reader.boolean("matches")};
}

// Polls until ActivityManager reports the expected limit, because it can pick up a new setting
// some time after the write. A developer override is refused at once when applying, since waiting
// would not clear it. While restoring, only the match counts.
boost::asio::awaitable<void> EmulatorGuestTrim::verifyCachedProcesses(std::string serial,
                                                                      std::optional<std::string> configured,
                                                                      bool restoring) const {
    Clock& clock = *setup_.clock;
    const auto deadline = clock.now() + std::chrono::duration_cast<Clock::Duration>(3s);
    for (;;) {
        CacheReadback readback = co_await cachedProcesses(serial, configured);
        if (readback.developerOverride && !restoring) {
            changeRefused("Android Developer Options overrides the cached-process limit to " +
                          std::to_string(*readback.developerOverride) +
                          ". Set Background process limit to Standard, or select Keep Current in Obrisk.");
        }
        if (readback.matches) {
            co_return;
        }
        // The deadline is tested after a reading, so there is at least one. A mismatch read at 2.9
        // seconds is followed by a 150 ms pause and one more reading at about 3.05 seconds before
        // the refusal.
        if (clock.now() >= deadline) {
            changeRefused("ActivityManager reports " + std::to_string(readback.effective) +
                          " cached processes. Expected " + std::to_string(readback.expected) + ".");
        }
        co_await clock.sleep(std::chrono::duration_cast<Clock::Duration>(150ms), setup_.tools.stopToken());
    }
}

// Finds the value that ActivityManager's limit should be compared with. An override that is not
// set falls back to the ordinary activity_manager value under the same key. An override of "32" is
// returned as it is, without an adb call, and so is an entry of another kind, even when it is
// nullopt.
boost::asio::awaitable<std::optional<std::string>>
EmulatorGuestTrim::cacheConfiguration(GuestTrimState::Entry entry, std::optional<std::string> value,
                                      std::string serial) const {
    if (entry.kind != Kind::configOverride || value) {
        co_return value;
    }
    co_return GuestTrimState::value(
        co_await adb(serial, {"shell", "device_config", "list", "activity_manager"}), entry.key);
}

// Builds a plan from the guest's present values without changing the guest. preview() shows the
// result, and planChange calls this again to find out whether the same options still give the same
// plan.
boost::asio::awaitable<GuestTrimState::Plan>
EmulatorGuestTrim::customPlan(std::string avd, std::string serial, std::optional<GuestTrimState> previous,
                              GuestTrimState::Options options) const {
    // A receipt without the restored flag counts as still applied. Capturing on top of it would
    // record tuned values as the ones to go back to.
    if (previous && !previous->restored.value_or(false)) {
        changeRefused("Restore Background Services before applying a new selection.");
    }
    std::vector<GuestTrimState::Entry> observed = co_await capture(serial, options);
    // With keep, the limit is not part of the selection and is not checked. Otherwise it must be
    // among the captured entries and already agree with ActivityManager, so a developer override
    // stops the preview and not a half-finished change.
    if (options.cachedProcesses != GuestTrimState::CachedProcesses::keep) {
        auto limit = std::find_if(observed.begin(), observed.end(),
                                  [](const GuestTrimState::Entry& entry) { return isCacheKind(entry.kind); });
        if (limit == observed.end()) {
            changeRefused("The guest did not report its cached-process setting.");
        }
        co_await verifyCachedProcesses(serial, co_await cacheConfiguration(*limit, limit->value, serial),
                                       false);
    }
    std::string request = "{\"avd\":" + JSONValue(avd).encoded() +
                          ",\"observed\":" + entriesJSON(observed).encoded() +
                          ",\"options\":" + options.toJSON().encoded() + "}";
    std::string reply = co_await setup_.tools.perfprobe({"android-guest-preview", std::move(request)}, 5s);
    co_return GuestTrimState::Plan::fromJSON(JSONValue::parse(reply));
}

// Returns the earlier receipt together with the plan, because planChange later compares both with
// what it finds then. Nothing is written here, neither to the guest nor to the receipt.
boost::asio::awaitable<GuestTrimState::Preview>
EmulatorGuestTrim::preview(std::string avd, std::string serial, GuestTrimState::Options options) {
    Hold hold = begin();
    std::filesystem::path folder = co_await verifiedFolder(avd, serial);
    std::optional<GuestTrimState> previous = readReceipt(folder / receiptName);
    GuestTrimState::Plan plan = co_await customPlan(avd, serial, previous, std::move(options));
    co_return GuestTrimState::Preview{std::move(serial), std::move(previous), std::move(plan)};
}

// Identifies one run of the Android framework. The boot ID changes when the guest reboots, and the
// system_server process ID also changes when the framework restarts without a reboot.
boost::asio::awaitable<std::pair<std::string, std::int64_t>>
EmulatorGuestTrim::watchIdentity(std::string serial) const {
    std::string output = co_await setup_.tools.adb(
        serial, {"shell", "cat /proc/sys/kernel/random/boot_id && pidof system_server"}, 3s);
    std::vector<std::string> lines = consoleLines(output);
    // The output must be exactly two lines, the boot ID and then the process ID. If pidof finds no
    // process the second line is absent, and the refusal below follows.
    std::optional<UUID> boot = lines.size() == 2 ? UUID::parse(lines[0]) : std::nullopt;
    std::int64_t pid = 0;
    if (boot) {
        std::string_view text = lines[1];
        // from_chars does not accept a leading plus sign, so it is dropped first and "+812" reads
        // as 812.
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        // The whole line has to be one number. With "812 940" parsing stops at the space, pid goes
        // back to 0 and the guest is refused.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            pid = 0;
        }
    }
    if (!boot || pid <= 0) {
        changeRefused("Could not verify the Android guest and framework process.");
    }
    co_return std::pair{boot->lowerText(), pid};
}

// Compares the guest with a receipt without writing to either. perfprobe names the entries to look
// at, their live values are read, and perfprobe then sorts the differences into changes that can
// be applied and conflicts. watch() keeps only the report, while planChange also takes the
// changes.
boost::asio::awaitable<std::pair<EmulatorGuestTrim::WatchReport, std::vector<GuestTrimState::Change>>>
EmulatorGuestTrim::inspectWatch(std::string avd, std::string serial, GuestTrimState state,
                                std::string receiptData) const {
    const auto [boot, pid] = co_await watchIdentity(serial);
    JSONValue request =
        JSONValue::object({{"avd", JSONValue(avd)}, {"restoring", false}, {"receipt", state.toJSON()}});
    std::vector<GuestTrimState::Change> planned =
        changesOf(co_await setup_.tools.perfprobe({"android-guest-plan", request.encoded()}, 5s));
    if (state.options && state.options->disableSearchAndAssistant.value_or(false)) {
        co_await requireOwner(serial);
    }
    auto needs = [&planned](Kind kind) {
        return std::any_of(planned.begin(), planned.end(), [kind](const GuestTrimState::Change& change) {
            return change.entry.kind == kind;
        });
    };
    // Each list is fetched at most once, and only if the plan has an entry of that kind. The
    // lookups below then share one snapshot of the settings. The empty text stands in for a list
    // that no entry will be looked up in.
    const std::string global =
        needs(Kind::global) ? co_await adb(serial, {"shell", "settings", "list", "global"}) : "";
    const std::string config =
        needs(Kind::config) ? co_await adb(serial, {"shell", "device_config", "list", "activity_manager"})
                            : "";
    std::vector<GuestTrimState::Entry> observed;
    for (const GuestTrimState::Change& change : planned) {
        // The entry starts without a value so that the receipt's stored one is not mistaken for a
        // reading. A setting absent from the guest stays nullopt in the observed list.
        GuestTrimState::Entry entry{change.entry.kind, change.entry.key, std::nullopt};
        if (entry.kind == Kind::global || entry.kind == Kind::config) {
            entry.value = GuestTrimState::value(entry.kind == Kind::global ? global : config, entry.key);
        } else {
            entry.value = co_await read(entry, serial);
        }
        observed.push_back(std::move(entry));
    }
    JSONValue reconcile = JSONValue::object(
        {{"avd", JSONValue(avd)}, {"receipt", state.toJSON()}, {"observed", entriesJSON(observed)}});
    JSONValue reply = JSONValue::parse(
        co_await setup_.tools.perfprobe({"android-guest-reconcile", reconcile.encoded()}, 5s));
    JSONObjectReader reader(reply);
    std::vector<GuestTrimState::Change> changes = reader.decodeArray<GuestTrimState::Change>("changes");
    std::vector<std::string> conflicts = GuestTrimState::textList(reply, "conflicts");

    auto limit = std::find_if(observed.begin(), observed.end(),
                              [](const GuestTrimState::Entry& entry) { return isCacheKind(entry.kind); });
    if (limit != observed.end()) {
        std::optional<std::string> configured = limit->value;
        // An override that is not set is judged by the ordinary value, the same fallback that
        // cacheConfiguration uses.
        if (limit->kind == Kind::configOverride && !configured) {
            configured = GuestTrimState::value(
                co_await adb(serial, {"shell", "device_config", "list", "activity_manager"}), limit->key);
        }
        // One reading without polling, unlike verifyCachedProcesses. A mismatch or a developer
        // override becomes a conflict in the report and not a refusal, and a conflict also keeps
        // the report from getting a token.
        CacheReadback readback = co_await cachedProcesses(serial, configured);
        if (readback.developerOverride || !readback.matches) {
            conflicts.push_back("ActivityManager cached-process limit");
        }
    }
    // Seeing the same boot and process ID before and after the readings ties them to one framework
    // run. The name check confirms that the serial still belongs to this AVD. Otherwise the report
    // could mix values from two guests.
    if (co_await watchIdentity(serial) != std::pair{boot, pid} ||
        !namesAVD(co_await adb(serial, {"emu", "avd", "name"}), avd)) {
        changeRefused("The emulator changed during guest verification.");
    }
    WatchReport report;
    report.bootId = boot;
    report.frameworkPID = pid;
    report.receiptSHA256 = sha256Hex(receiptData);
    report.restored = state.restored.value_or(false);
    // One change and no conflict gives matches false and a token below. One conflict gives matches
    // false and no token. A restored receipt gives neither, whatever the guest holds.
    report.matches = !report.restored && conflicts.empty() && changes.empty();
    for (const GuestTrimState::Change& change : changes) {
        report.changes.push_back(change.entry.key);
    }
    report.conflicts = std::move(conflicts);
    if (!report.restored && report.conflicts.empty() && !changes.empty()) {
        // The token covers the AVD, serial, boot, framework process, receipt bytes and observed
        // values, so a difference in one of them gives another hash. planChange repeats the
        // inspection and compares the tokens. The JSON array keeps the fields apart, so "ab","c"
        // and "a","bc" do not run together.
        JSONValue token = JSONValue::array(
            {JSONValue(avd), JSONValue(serial), JSONValue(boot), JSONValue(std::to_string(pid)),
             JSONValue(text::base64(receiptData)), JSONValue(entriesJSON(observed).encoded())});
        report.expect = "sha256:" + sha256Hex(token.encoded());
    }
    co_return std::pair{std::move(report), std::move(changes)};
}

// Reads the receipt bytes once for both the decoding and the hash, then reads the file again after
// the inspection. The report is returned only if it still describes the receipt on disk.
boost::asio::awaitable<EmulatorGuestTrim::WatchReport> EmulatorGuestTrim::watch(std::string avd,
                                                                                std::string serial) {
    Hold hold = begin();
    std::filesystem::path folder = co_await verifiedFolder(avd, serial);
    std::optional<std::string> bytes = readReceiptData(folder / receiptName);
    if (!bytes) {
        changeRefused("Apply guest settings to this emulator before watching its receipt.");
    }
    GuestTrimState state = GuestTrimState::decode(*bytes);
    auto inspected = co_await inspectWatch(avd, serial, std::move(state), *bytes);
    if (readReceiptData(folder / receiptName) != bytes) {
        changeRefused("The Android guest receipt changed. Preview again.");
    }
    co_return std::move(inspected.first);
}

// Runs the stages in order and returns quietly when planChange finds nothing to do. A failure in
// planning or checking goes out unchanged, and only one from runChange is reworded, since by then
// settings may differ from both the old and the new state.
boost::asio::awaitable<void> EmulatorGuestTrim::change(std::string avd, std::string serial, bool restoring,
                                                       std::optional<GuestTrimState::Preview> expected,
                                                       std::optional<std::string> watchToken) {
    Hold hold = begin();
    Work work;
    work.avd = std::move(avd);
    work.serial = std::move(serial);
    work.restoring = restoring;
    work.expected = std::move(expected);
    work.watchToken = std::move(watchToken);
    if (!co_await planChange(work)) {
        co_return;
    }
    co_await checkChange(work);
    // From the first guest command on, a failure may leave some settings changed: it says so and
    // keeps the receipt for a retry or a restore.
    std::exception_ptr failure;
    try {
        co_await runChange(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    std::string cause;
    // After a stop request a guest command may have been cut off midway, so the outcome counts as
    // unknown whatever the exception says.
    bool unknown = setup_.tools.stopToken().stop_requested();
    try {
        std::rethrow_exception(failure);
    } catch (const BackendFailure& error) {
        // This kind already says that the outcome is open, so it keeps its own message, as with
        // the Bluetooth wait in runOne.
        if (error.kind() == BackendFailure::Kind::cleanupUnconfirmed) {
            throw;
        }
        cause = error.message();
    } catch (const DeviceManagementError& error) {
        cause = error.errorDescription();
        unknown = unknown || leavesDeviceWorkUnknown(failure);
    } catch (const std::exception& error) {
        cause = error.what();
        unknown = unknown || leavesDeviceWorkUnknown(failure);
    }
    std::string text = std::string("Guest trim may be partially ") +
                       (work.restoring ? "restored" : "applied") + ". Receipt retained: " + cause;
    // Callers can tell the two apart by kind: cleanupUnconfirmed when the guest's state is not
    // known, unavailable when the step failed with a known result, such as a value that did not
    // read back.
    throw unknown ? BackendFailure::cleanupUnconfirmed(std::move(text))
                  : BackendFailure::unavailable(std::move(text));
}

// Chooses one of four routes: repair under a watch token, apply a preview, reuse the existing
// receipt, or start a first receipt. Returns false when there is nothing to run, and writes
// nothing in any case.
boost::asio::awaitable<bool> EmulatorGuestTrim::planChange(Work& work) const {
    work.folder = co_await verifiedFolder(work.avd, work.serial);
    work.receiptFile = work.folder / receiptName;
    work.startBytes = readReceiptData(work.receiptFile);
    if (work.startBytes) {
        work.current = GuestTrimState::decode(*work.startBytes);
    }
    // The lambda is a coroutine that uses its captures after it suspends, so the closure has to
    // stay alive until the result has been awaited. Holding it in a local variable does that.
    auto plan = [&](const GuestTrimState& receipt,
                    bool restoring) -> boost::asio::awaitable<std::vector<GuestTrimState::Change>> {
        std::string request = "{\"avd\":" + JSONValue(work.avd).encoded() +
                              ",\"restoring\":" + JSONValue(restoring).encoded() +
                              ",\"receipt\":" + receipt.encoded() + "}";
        co_return changesOf(co_await setup_.tools.perfprobe({"android-guest-plan", std::move(request)}, 5s));
    };
    if (work.watchToken) {
        if (!work.current) {
            changeRefused("Apply guest settings to this emulator before watching its receipt.");
        }
        auto [report, changes] =
            co_await inspectWatch(work.avd, work.serial, *work.current, *work.startBytes);
        // A report without a token also differs from the caller's, so a guest that now matches, or
        // that now has conflicts, is refused here as well.
        if (report.expect != work.watchToken) {
            changeRefused("The Android boot, receipt, or observed guest settings changed. Preview again.");
        }
        work.next = *work.current;
        work.changes = std::move(changes);
        work.expectedBoot = report.bootId;
    } else if (work.expected) {
        const GuestTrimState::Preview& seen = *work.expected;
        // The options are needed to plan again, and the receipt has to be the one the preview was
        // based on, including the case where there was none.
        if (seen.serial != work.serial || seen.previous != work.current || !seen.plan.receipt.options) {
            changeRefused("The emulator changed. Preview the settings again.");
        }
        // Plans again from the live guest and accepts only an identical result, so what gets
        // applied is what the preview showed. A plan without edits is refused too.
        GuestTrimState::Plan fresh =
            co_await customPlan(work.avd, work.serial, work.current, *seen.plan.receipt.options);
        if (fresh.receipt != seen.plan.receipt || fresh.changes != seen.plan.changes ||
            fresh.edits().empty()) {
            changeRefused("Guest settings changed. Preview the settings again.");
        }
        work.next = std::move(fresh.receipt);
        work.changes = std::move(fresh.changes);
    } else if (work.current) {
        work.next = *work.current;
        work.changes = co_await plan(work.next, work.restoring);
    } else {
        if (work.restoring) {
            changeRefused("No guest trim receipt exists for " + work.avd + ".");
        }
        // The first receipt holds the values captured before any change. checkChange writes it to
        // disk ahead of the first guest command, so a restore has something to go back to.
        work.next =
            GuestTrimState{7, work.avd, co_await capture(work.serial, GuestTrimState::Options{}), {}, {}};
        work.changes = co_await plan(work.next, false);
    }
    // A restore with no changes left still has to run, because runChange is what marks the receipt
    // as restored. Only a receipt that already carries the mark ends it here. An apply ends when
    // its list is empty.
    const bool nothing = work.restoring ? work.next.restored.value_or(false) : work.changes.empty();
    co_return !nothing;
}

// Looks at all entries before the first one is written, so a conflict in the last entry stops the
// change while the guest is still untouched. Writing the receipt comes last, once nothing has been
// refused.
boost::asio::awaitable<void> EmulatorGuestTrim::checkChange(Work& work) const {
    work.boot = co_await bootID(work.serial);
    if (work.expectedBoot && work.boot != *work.expectedBoot) {
        changeRefused("The Android guest restarted after its settings were checked.");
    }
    if (work.next.options && work.next.options->disableSearchAndAssistant.value_or(false)) {
        co_await requireOwner(work.serial);
    }
    for (const GuestTrimState::Change& change : work.changes) {
        std::optional<std::string> current = co_await read(change.entry, work.serial);
        if (!change.acceptsCurrent(current)) {
            changeRefused("Guest trim conflict for " + change.entry.key +
                          ". The value changed independently.");
        }
        // Before an apply, ActivityManager must agree with the value now configured. A restore
        // goes without this, so a limit that is out of step does not block the way back.
        if (!work.restoring && isCacheKind(change.entry.kind)) {
            co_await verifyCachedProcesses(
                work.serial, co_await cacheConfiguration(change.entry, current, work.serial), false);
        }
    }
    // True for an apply that uses an existing receipt without a preview or a token. Its receipt
    // stays on disk as it is.
    const bool reapplying = !work.restoring && !work.expected && !work.watchToken && work.startBytes;
    if (!reapplying) {
        // For a first apply startBytes is nullopt, so this requires that there is still no
        // receipt.
        if (readReceiptData(work.receiptFile) != work.startBytes) {
            changeRefused("The guest trim receipt changed. Preview the settings again.");
        }
        throwIfCancelled(setup_.tools.stopToken());
    }
    // Written before the first guest command, so a run that breaks off leaves the original values
    // on disk. Without a preview, a restore or a watch repair keeps the existing file.
    if (work.expected || !work.startBytes) {
        writeReceipt(work.folder, work.next);
    }
}

// Applies the changes one at a time in plan order. The folder and the AVD name are checked again
// before each, because a serial can pass to another emulator, and runOne adds the checks of value
// and boot.
boost::asio::awaitable<void> EmulatorGuestTrim::runChange(Work& work) const {
    auto sameFolder = [&] {
        if (setup_.ownedFolder(work.avd) != work.folder) {
            changeRefused("The owned AVD changed during guest trim.");
        }
    };
    auto sameBoot = [&]() -> boost::asio::awaitable<void> {
        if (co_await bootID(work.serial) != work.boot) {
            changeRefused("The Android guest restarted during the settings change.");
        }
    };
    for (const GuestTrimState::Change& change : work.changes) {
        sameFolder();
        if (!namesAVD(co_await adb(work.serial, {"emu", "avd", "name"}), work.avd)) {
            changeRefused("Emulator identity changed during guest trim.");
        }
        co_await runOne(work, change);
    }
    sameFolder();
    // runOne tests the boot before it writes, so this last test covers a restart during or after
    // the final change.
    co_await sameBoot();
    if (work.restoring) {
        // The comparison comes before the write, so a receipt that changed during the restore is
        // not overwritten.
        if (readReceiptData(work.receiptFile) != work.startBytes) {
            changeRefused("The guest trim receipt changed during restore.");
        }
        GuestTrimState restored = work.next;
        // Set only after all changes went through. An earlier failure leaves the receipt unmarked,
        // so the restore can be run again and customPlan goes on refusing a new selection.
        restored.restored = true;
        writeReceipt(work.folder, restored);
    }
}

// Carries one entry to its target: read, check, write, read back. An entry already at its target
// is not written again, so a retry after a partial run passes over what was done.
boost::asio::awaitable<void> EmulatorGuestTrim::runOne(Work& work,
                                                       const GuestTrimState::Change& change) const {
    const std::string& key = change.entry.key;
    std::optional<std::string> current = co_await read(change.entry, work.serial);
    if (!change.acceptsCurrent(current)) {
        changeRefused("Guest trim conflict for " + key + ". The value changed independently.");
    }
    if (co_await bootID(work.serial) != work.boot) {
        changeRefused("The Android guest restarted during the settings change.");
    }
    // Restoring aims at the value in the receipt, where nullopt means that the setting was absent.
    // With no original value and a tuned "32", applying goes from nullopt to "32" and restoring
    // goes back to nullopt.
    const std::optional<std::string> target =
        work.restoring ? change.entry.value : std::optional(change.tuned);
    if (current != target) {
        if (change.entry.kind == Kind::sync) {
            // The plan's arguments are not executed for this kind, but they must still agree with
            // the target. For "false" only set-master-sync followed by "false" passes. Both values
            // must be present, as the helper is given both.
            if (change.arguments != std::vector<std::string>{"set-master-sync", target.value_or("")} ||
                !current || !target) {
                changeRefused("The account sync plan is invalid.");
            }
            if ((*current != "true" && *current != "false") || (*target != "true" && *target != "false")) {
                changeRefused("The account sync values are invalid.");
            }
            // The switch is the framework's, not a shell command's: the agent's sync program sets it.
            guestDEX(GuestHelper::sync);
            co_await runGuestHelper(work.avd, work.serial, GuestHelper::sync, {*current, *target}, *target,
                                    work.boot);
        } else {
            co_await write(work.serial, change.arguments);
        }
        // The adapter changes state some time after the command returns, so the wait has to come
        // before the readback. If it fails, the state is unknown, and the kind thrown here passes
        // through change() unaltered.
        if (change.entry.kind == Kind::bluetooth) {
            try {
                co_await adb(work.serial,
                             {"shell", "cmd", "bluetooth_manager",
                              target == "true" ? "wait-for-state:STATE_ON" : "wait-for-state:STATE_OFF"});
            } catch (...) {
                throw BackendFailure::cleanupUnconfirmed(
                    "Bluetooth did not confirm its new state. Receipt retained.");
            }
        }
        // A command that returns is no proof that the value took hold. The comparison includes
        // absence, so a setting that should be gone must read as nullopt.
        if (co_await read(change.entry, work.serial) != target) {
            changeRefused("Guest trim readback failed for " + key + ".");
        }
    }
    // Stands outside the branch above, so it also runs when the value was already right. An
    // earlier run may have written the setting before ActivityManager took it up.
    if (isCacheKind(change.entry.kind)) {
        std::optional<std::string> configured =
            co_await cacheConfiguration(change.entry, target, work.serial);
        if (change.entry.kind == Kind::configOverride) {
            CacheReadback readback = co_await cachedProcesses(work.serial, configured);
            // The refresh helper runs only for a mismatch without a developer override. With an
            // override present, the check below decides: it refuses an apply, and lets a restore
            // pass if the limit matches.
            if (!readback.developerOverride && !readback.matches) {
                guestDEX(GuestHelper::cache);
                co_await runGuestHelper(work.avd, work.serial, GuestHelper::cache, {}, "refreshed",
                                        work.boot);
            }
        }
        co_await verifyCachedProcesses(work.serial, configured, work.restoring);
    }
}

} // namespace obrisk
