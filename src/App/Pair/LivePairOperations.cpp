/*
 * Carries out the steps of starting and ending a simulator and emulator pair on the app's own
 * parts: creating devices, applying or restoring Lean services, checking memory, booting, shutting
 * down and showing both. Devices are passed between steps as copies of inventory rows and looked
 * up again by id where a step may have changed them. Changes to a simulator's services run under
 * an ownership claim. Failures reach the caller as exceptions, except that applyLean reports them
 * as a stock result and bootAndroid may fall back to a stock boot.
 */
#include "App/Pair/LivePairOperations.h"

#include "App/Control/AppControlHost.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Control/PoolHost.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Performance/HostMemory.h"
#include "App/Services/SimulatorServices.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceControl/Pool/DevicePoolPolicy.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/Cancellation.h"

#include <algorithm>

namespace obrisk {

namespace {

std::string platformWord(PairPlatform platform) {
    return platform == PairPlatform::iOS ? "iOS" : "Android";
}

} // namespace

LivePairOperations::LivePairOperations(PairParts parts, Services services)
    : parts_(parts), services_(std::move(services)) { }

// Picks the runtime and device type for a new simulator. A runtime whose id contains leanRuntime
// is returned at once, wherever it stands in the list; otherwise the first iOS runtime with a
// fitting iPhone is used. None when no runtime qualifies.
std::optional<LivePairOperations::SimulatorChoice>
LivePairOperations::simulatorChoice(const std::vector<SimulatorRuntimeChoice>& runtimes) {
    std::optional<SimulatorChoice> first;
    for (const SimulatorRuntimeChoice& runtime : runtimes) {
        if (runtime.id.find("iOS") == std::string::npos) {
            continue;
        }
        auto iPhone =
            std::find_if(runtime.deviceTypes.begin(), runtime.deviceTypes.end(), [](const auto& type) {
                // The list's order decides among fitting types: from "iPad Air", "iPhone Duo" and
                // "iPhone 17" the third is taken.
                return type.name.starts_with("iPhone") && type.name.find("Duo") == std::string::npos;
            });
        if (iPhone == runtime.deviceTypes.end()) {
            continue;
        }
        SimulatorChoice choice{iPhone->id, runtime.id};
        if (runtime.id.find(leanRuntime) != std::string::npos) {
            return choice;
        }
        if (!first) {
            first = choice;
        }
    }
    return first;
}

// The first profile that starts with lower-case "pixel" wins, else the first of the list: "tv",
// "pixel_7", "pixel_8" gives "pixel_7". None only for an empty list.
std::optional<std::string> LivePairOperations::hardwareProfile(const std::vector<std::string>& profiles) {
    auto pixel = std::find_if(profiles.begin(), profiles.end(),
                              [](const std::string& profile) { return profile.starts_with("pixel"); });
    if (pixel != profiles.end()) {
        return *pixel;
    }
    return profiles.empty() ? std::nullopt : std::optional(profiles.front());
}

// Returns a copy of the row, so a caller can hold it across a co_await while the inventory
// replaces its list.
std::optional<DeviceTarget> LivePairOperations::listed(const std::string& id) const {
    for (const DeviceTarget& row : parts_.inventory.targets.get()) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

// The name serves only the error text; the lookup goes by id.
DeviceTarget LivePairOperations::listedOrGone(const std::string& id, const std::string& name) const {
    if (auto row = listed(id)) {
        return *row;
    }
    throw ControlError::notFound(name + " is no longer here.");
}

bool LivePairOperations::isConnected(const std::string& id) const {
    return parts_.sessions.live().contains(id);
}

// --- Steps that only touch the pair tool ---------------------------------------------------------

void LivePairOperations::report(PairStep step) {
    PairTool& pair = parts_.pair;
    // A step moves the phase on only while the phase still holds a step. One reported after the
    // phase took another kind of value is dropped, so it cannot overwrite that value.
    if (std::holds_alternative<PairStep>(pair.phase.get())) {
        pair.phase.set(step);
    }
}

void LivePairOperations::save(PairRecord record) {
    parts_.pair.save(std::move(record));
}

std::string LivePairOperations::describe(const std::exception_ptr& failure) const {
    return parts_.connector.describe(failure);
}

boost::asio::awaitable<void> LivePairOperations::letGo(std::string id) {
    co_await parts_.teardown.disconnect(std::move(id));
}

// --- Creating the pair's devices -----------------------------------------------------------------

boost::asio::awaitable<DeviceTarget> LivePairOperations::create(PairPlatform platform) {
    // Both branches wrap the creation in a coroutine and hand it to PoolMutation::create with a
    // claim name. The lambdas read the fleet through their captures, so the std::function must
    // stay alive until its coroutine has finished.
    AgentModel& agents = services_.host->sessions()->model();
    AgentFleet& fleet = *services_.fleet;
    std::string id;
    if (platform == PairPlatform::iOS) {
        std::function<boost::asio::awaitable<std::string>()> make =
            [&fleet]() -> boost::asio::awaitable<std::string> {
            // The choice is made inside the step, so the runtimes are listed when the creation
            // runs, not when it is set up.
            std::optional<SimulatorChoice> choice = simulatorChoice(co_await fleet.simulatorChoices());
            if (!choice) {
                throw ControlError::unavailable(
                    "No iOS simulator runtime with an iPhone is installed. Add one in "
                    "Xcode Settings, under Components.");
            }
            std::string udid = co_await fleet.createSimulator(std::string(simulatorName), choice->deviceType,
                                                              choice->runtime);
            // The prefix turns the simulator's own identifier into the id that the inventory
            // lookup below uses.
            co_return "sim:" + udid;
        };
        // The simulator's identifier is known only after it is created, so a fixed claim name
        // stands in for it. The emulator's name is known beforehand and serves as its claim.
        id = co_await PoolMutation::create<std::string>(agents, ControlPlatform::iOS,
                                                        std::string(simulatorClaim), std::move(make));
    } else {
        std::function<boost::asio::awaitable<std::string>()> make =
            [&fleet]() -> boost::asio::awaitable<std::string> {
            std::optional<std::string> profile = hardwareProfile(co_await fleet.androidProfiles());
            if (!profile) {
                throw ControlError::unavailable(
                    "No Android hardware profile is installed. Install the Android SDK command-line tools.");
            }
            std::vector<AndroidImageChoice> images = co_await fleet.androidImages();
            // The image is picked for the same slim profile that the emulator is created with;
            // change the two together.
            std::string image = fleet.selectedImage(images, ControlEmulatorProfile::slim);
            co_await fleet.createAVD(std::string(emulatorName), image, *profile,
                                     ControlEmulatorProfile::slim);
            co_return "avd:" + std::string(emulatorName);
        };
        id = co_await PoolMutation::create<std::string>(agents, ControlPlatform::android,
                                                        std::string(emulatorName), std::move(make));
    }
    // The lookup below reads the inventory's current list, which has to be refreshed before it can
    // hold the new device.
    co_await parts_.inventory.refreshVirtualInventory(platform == PairPlatform::iOS ? DeviceKind::simulator
                                                                                    : DeviceKind::emulator);
    if (auto row = listed(id)) {
        co_return *row;
    }
    throw ControlError::unavailable("The new " + platformWord(platform) +
                                    " device has not appeared in the device list. Start the pair again.");
}

// --- Lean for the simulator ----------------------------------------------------------------------

boost::asio::awaitable<PairLean> LivePairOperations::applyLean(DeviceTarget iOS) {
    // Turns an exception into a stock result that carries its description, so that trouble with
    // Lean does not end the start of the pair.
    auto stock = [&](const std::exception_ptr& failure) {
        return PairLean{PairLean::Kind::stock, "Lean could not be applied to " + iOS.name + ": " +
                                                   parts_.connector.describe(failure)};
    };
    ServiceStatus status;
    try {
        status = co_await services_.services->status(iOS.deviceID, std::nullopt);
    } catch (...) {
        co_return stock(std::current_exception());
    }
    // Checked before the running state, so a simulator that already has its receipt counts as Lean
    // even while it runs.
    if (status.receipt) {
        co_return PairLean{PairLean::Kind::alreadyLean, ""};
    }
    // Services are written offline, so any state other than stopped rules the change out.
    if (iOS.availability.kind != DeviceAvailability::Kind::stopped) {
        co_return PairLean{PairLean::Kind::stock,
                           iOS.name +
                               " was already running, so its services stay as they are. Shut it down and "
                               "start the pair again for Lean."};
    }
    if (status.hasPendingWrite) {
        co_return PairLean{PairLean::Kind::stock,
                           iOS.name +
                               " has an unfinished service change. Recover it in Performance, under Tune."};
    }
    // writeServices tests this again under its claim; testing it here gives the person the
    // specific reason without claiming the simulator.
    if (!status.canChange) {
        co_return PairLean{PairLean::Kind::stock,
                           "Lean services need iOS 27.2, so " + iOS.name + " runs as stock."};
    }
    try {
        co_await writeServices(iOS, true);
    } catch (...) {
        co_return stock(std::current_exception());
    }
    co_return PairLean{PairLean::Kind::applied, ""};
}

// Runs the same write as applyLean with an empty selection. Here a failure goes on to the caller,
// because services left unrestored must be known.
boost::asio::awaitable<void> LivePairOperations::restoreServices(std::string iOSID) {
    std::optional<DeviceTarget> iOS = listed(iOSID);
    if (!iOS) {
        throw BackendFailure::unavailable(
            "The pair's simulator is no longer in the device list, so its services were not restored.");
    }
    co_await writeServices(*iOS, false);
}

// Claims the simulator, reads its status, previews the change, applies the previewed plan and
// releases the claim. Lean uses the services' lean selection; restoring leaves the selection
// empty.
boost::asio::awaitable<void> LivePairOperations::writeServices(DeviceTarget iOS, bool lean) {
    SimulatorServices& services = *services_.services;
    ServiceSelection selection;
    if (lean) {
        // Fetched before the claim, so a failure here leaves nothing to release.
        selection = co_await services.leanSelection({});
    }
    AgentModel& agents = services_.host->sessions()->model();
    DeviceOwnership& store = agents.ownership();
    DeviceOwnership::Reservation claim = co_await store.claimAsync(
        DeviceOwnership::resource(ControlPlatform::iOS, iOS.deviceID), std::string(servicesOwner));
    // A co_await is not allowed inside a catch block, so the exception is kept and the release is
    // awaited after the handler.
    std::exception_ptr failure;
    try {
        // Read again now that the claim is held: the status that applyLean saw may have changed
        // before the claim was granted.
        ServiceStatus status = co_await services.status(iOS.deviceID, std::nullopt);
        if (!status.canChange) {
            throw BackendFailure::unavailable("Service changes require a shut-down iOS 27.2 simulator.");
        }
        // The plan is worked out from this status and passed to apply with the same selection, so
        // the three must stay together.
        ServicePreview preview = co_await services.offlinePreview(
            selection, status.observed, status.receipt, status.deferredAbsences, {}, false, std::nullopt);
        co_await services.apply(iOS.deviceID, selection, preview.plan, {}, false, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_await store.releaseAsync(claim); // a failing release fails the change
        // Reached only when both the change and the release succeeded.
        parts_.gates.notePerformanceChange();
        co_return;
    }
    // A change whose outcome cannot be told keeps the simulator reserved.
    bool unknown = leavesDeviceWorkUnknown(failure) ||
                   agents.failureKind(failure) == AgentModel::FailureKind::cleanupUnconfirmed;
    if (!unknown) {
        // A failure of this release is swallowed, so the caller gets the one that stopped the
        // change.
        try {
            co_await store.releaseAsync(claim);
        } catch (...) { }
    }
    std::rethrow_exception(failure);
}

// --- Memory, boots and shutdowns -----------------------------------------------------------------

boost::asio::awaitable<void> LivePairOperations::admit(std::vector<DevicePoolBoot> boots) {
    // Weighs the planned boots against the host's memory and throws the refusal's text when they
    // do not fit; it boots nothing itself. With no boots planned the memory is not read at all.
    if (boots.empty()) {
        co_return;
    }
    std::vector<HostMemory::Emulator> emulators;
    std::optional<std::string> running;
    for (const DeviceTarget& row : parts_.inventory.targets.get()) {
        if (row.kind == DeviceKind::emulator) {
            // Stopped emulators are listed too, each with whether it is ready.
            emulators.push_back({row.id, row.availability.isReady()});
        }
        // Keeps the first ready simulator or emulator, whose name goes into the refusal; devices
        // of other kinds are passed over.
        if (!running && (row.kind == DeviceKind::simulator || row.kind == DeviceKind::emulator) &&
            row.availability.isReady()) {
            running = row.name;
        }
    }
    // The rows were gathered before this await, so the loop over the inventory is not interrupted
    // by a change of its list.
    DevicePoolMemory memory = co_await services_.memory->snapshot(std::move(emulators), {});
    DevicePoolAdmission verdict =
        DevicePoolPolicy{.reserveBytes = parts_.pair.poolReserveBytes()}.admission(boots, memory);
    std::vector<std::string> names;
    for (const DevicePoolBoot& boot : boots) {
        names.push_back(boot.name);
    }
    // No refusal text means that the boots are admitted.
    if (std::optional<std::string> refusal = verdict.refusal(names, running)) {
        throw ControlError::unavailable(*refusal);
    }
}

// Boots the target and returns its fresh row. The lookup uses the id that the host answers with,
// because a boot with the slim profile can bring up a Lean copy under another id than the
// target's.
boost::asio::awaitable<DeviceTarget>
LivePairOperations::bootFor(DeviceTarget target, std::optional<ControlEmulatorProfile> profile) {
    ControlDevice booted =
        co_await services_.host->bootWithProfile(DevicesModelAgents::controlDevice(target), profile);
    co_return listedOrGone(booted.id, booted.name);
}

boost::asio::awaitable<DeviceTarget> LivePairOperations::bootIOS(DeviceTarget iOS) {
    // A simulator in any state but stopped is returned as it stands, without waiting for it to
    // become ready.
    if (iOS.availability.kind != DeviceAvailability::Kind::stopped) {
        co_return iOS;
    }
    co_return co_await bootFor(iOS, std::nullopt);
}

// Boots the emulator as Lean where it can. One that is not stopped is kept with its own profile; a
// stopped one is tried with the slim profile, then booted as stock if that failed in a way that
// left nothing behind. The returned member says which of these happened.
boost::asio::awaitable<PairMember> LivePairOperations::bootAndroid(DeviceTarget android) {
    std::string avd = PairPlanner::avdName(android.id);
    bool wasLean = false;
    try {
        // A profile that cannot be read counts as not Lean. The start goes on, and the stock
        // fallback below stays open.
        wasLean = co_await services_.fleet->emulatorProfile(avd) == ControlEmulatorProfile::slim;
    } catch (...) { }
    if (android.availability.kind != DeviceAvailability::Kind::stopped) {
        PairLean lean = wasLean ? PairLean{PairLean::Kind::alreadyLean, ""}
                                : PairLean{PairLean::Kind::stock,
                                           android.name + " was already running, so it keeps its own "
                                                          "profile. Shut it down and start the pair again "
                                                          "for Lean."};
        co_return PairMember{PairPlatform::android, android, lean};
    }
    // Kept outside the handler because the fallback has to await a refresh and a second boot,
    // which a catch block does not allow.
    std::exception_ptr first;
    try {
        DeviceTarget booted = co_await bootFor(android, ControlEmulatorProfile::slim);
        co_return PairMember{PairPlatform::android,
                             booted,
                             {wasLean ? PairLean::Kind::alreadyLean : PairLean::Kind::applied, ""}};
    } catch (...) {
        first = std::current_exception();
    }
    AgentModel& agents = services_.host->sessions()->model();
    bool cancelled = false;
    try {
        // An exception_ptr does not tell its type, so it is thrown again just to see whether it is
        // a cancellation.
        std::rethrow_exception(first);
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (...) { }
    // The fallback is closed to an emulator that was Lean already, to a cancelled start, and to a
    // failure after which the device's state is not known: a second boot could then collide with
    // the first.
    if (wasLean || cancelled || leavesDeviceWorkUnknown(first) ||
        agents.failureKind(first) == AgentModel::FailureKind::cleanupUnconfirmed) {
        std::rethrow_exception(first);
    }
    // The Lean copy could not be made: boot the emulator as it is, unless a copy exists after all.
    co_await parts_.inventory.refreshVirtualInventory(DeviceKind::emulator);
    // A copy in the list means that making it worked and a later step failed, so the message about
    // a missing copy would be untrue.
    if (listed("avd:" + AgentFleet::managedName(avd, ControlEmulatorProfile::slim))) {
        std::rethrow_exception(first);
    }
    // The row from before the first attempt may be out of date, so the refreshed one decides
    // whether the emulator is still there and stopped.
    std::optional<DeviceTarget> still = listed(android.id);
    if (!still || still->availability.kind != DeviceAvailability::Kind::stopped) {
        std::rethrow_exception(first);
    }
    // No profile is passed, so this boot asks for no Lean copy.
    DeviceTarget booted = co_await bootFor(*still, std::nullopt);
    co_return PairMember{PairPlatform::android,
                         booted,
                         {PairLean::Kind::stock, "A Lean copy of " + android.name +
                                                     " could not be made, so it runs as stock: " +
                                                     parts_.connector.describe(first)}};
}

boost::asio::awaitable<void> LivePairOperations::shutDown(std::string id) {
    std::optional<DeviceTarget> row = listed(id);
    // A device that is gone or not ready is passed over quietly, so a repeated call does no harm.
    if (!row || !row->availability.isReady()) {
        co_return;
    }
    co_await services_.host->shutdownAs(DevicesModelAgents::controlDevice(*row), std::string(shutdownOwner));
}

// --- Showing both --------------------------------------------------------------------------------

boost::asio::awaitable<void> LivePairOperations::connectShown(const DeviceTarget& target) {
    // Waits for the connecting task to end, which does not say how it ended; the check below does.
    // The target is a reference, so the caller has to keep it alive across this wait, as show()
    // does with its own copies.
    co_await parts_.sessions.connectingTask(target.id).finished();
    if (!isConnected(target.id)) {
        throw BackendFailure::unavailable(target.name +
                                          " booted, but its screen did not connect. Select it in the device "
                                          "list to try again.");
    }
}

boost::asio::awaitable<void> LivePairOperations::show(DeviceTarget iOS, DeviceTarget android) {
    // A live member may stand on the stage, be kept warm behind it or have a window already: the
    // emulator goes into a window of its own (or has its window fronted) and the simulator onto the
    // stage, whichever way they stood, so that the person always sees both.
    bool androidLive = parts_.sessions.liveIDs.get().contains(android.id) && isConnected(android.id);
    // An emulator that is not live is connected on the stage first and moved to its window
    // afterwards, which leaves the stage free for the simulator. Swapping the two halves would
    // leave the emulator chosen for the stage.
    if (!androidLive) {
        parts_.selection.select(android);
        co_await connectShown(android);
    }
    parts_.windows.openDeviceWindow(android.id);
    // Read only now, because the simulator's session may have changed while the emulator was
    // connecting.
    bool iOSLive = parts_.sessions.liveIDs.get().contains(iOS.id) && isConnected(iOS.id);
    if (iOSLive && parts_.windows.isPoppedOut(iOS.id)) {
        // A live simulator in a window of its own is brought back from there; in the other cases
        // selecting it puts it on the stage.
        parts_.windows.bringBack(iOS.id);
    } else {
        parts_.selection.select(iOS);
    }
    co_await connectShown(iOS);
    // Placement is optional and comes last: a simulator that did not connect has thrown by now, so
    // the window is not moved for half a pair.
    if (services_.placeWindow) {
        services_.placeWindow(android.id);
    }
}

} // namespace obrisk
