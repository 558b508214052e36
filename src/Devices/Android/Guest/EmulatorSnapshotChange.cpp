// A snapshot change of a running emulator: pin down the emulator process, AVD folder and inventory,
// have perfprobe plan the exact console command, check that nothing moved meanwhile, record a save's
// receipt, send the command, and prove in the inventory, the process and (for a restore) the guest
// that it took place.

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Android/Guest/EmulatorSnapshotsImpl.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Cancellation.h"

#include <exception>

namespace obrisk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds how long a restore is checked again. The limit is tested between passes, so a pass that
// has begun may run beyond it.
constexpr auto verificationWindow = 8s;
constexpr auto passPause = 250ms;

// A failure that ends the change without another pass.
struct FinalFailure {
    // Carries the original exception past the retry loop in change(), which unwraps it for the
    // final message.
    std::exception_ptr failure;
};

} // namespace

// One attempt to prove the change. A normal return means proven, FinalFailure means another
// attempt is pointless, and any other exception may be retried when the action is a load.
boost::asio::awaitable<void> EmulatorSnapshots::verifyPass(const Change& change) const {
    try {
        if (co_await processID(change.serial) != change.pid) {
            throw BackendFailure::unavailable(std::string(processChanged));
        }
    } catch (...) {
        throw FinalFailure{std::current_exception()};
    }
    co_await verifyConsole(change.avd, change.serial);
    std::set<std::string> listed = co_await inventory(change.serial);
    // One comparison serves all actions: after a remove the ID must be gone, and after a save or
    // load it must be listed.
    if (listed.contains(change.id) == (change.action == Action::remove)) {
        throw BackendFailure::unavailable(std::string(notReflected));
    }
    if (change.action == Action::remove) {
        // The receipt goes only once the inventory shows that the snapshot is gone. A failed write
        // is final, since the removal itself has already been proven.
        std::map<std::string, Receipt> receipts = change.receipts;
        receipts.erase(change.id);
        try {
            saveReceipts(receipts, change.folder);
        } catch (...) {
            throw FinalFailure{std::current_exception()};
        }
        co_return;
    }
    if (change.action == Action::load) {
        if (co_await EmulatorGuest::bootReadiness(setup_.tools, change.serial, 2s) != BootReadiness::ready) {
            throw BackendFailure::unavailable(std::string(notReady));
        }
        // The boot ID lives in the guest kernel's memory, so restoring a snapshot brings back the
        // one from the time of the save. Another ID means that a different state is running.
        if (change.expectedBoot && co_await guestBootID(change.serial) != *change.expectedBoot) {
            throw BackendFailure::unavailable(std::string(otherBoot));
        }
    }
}

// Before the console command, refusals go out as they are. From the command on, every failure
// becomes cleanupUnconfirmed, because the emulator may have acted on it.
boost::asio::awaitable<void> EmulatorSnapshots::change(std::string avd, std::string serial, Action action,
                                                       std::string name, std::stop_token stop) const {
    Change change{avd, serial, action, snapshotID(name), ownedFolder(avd), 0, {}, std::nullopt};
    co_await verifyConsole(avd, serial);
    change.pid = co_await processID(serial);
    const std::set<std::string> listed = co_await inventory(serial);
    change.receipts = readReceipts(change.folder);

    // A receipt whose snapshot the emulator no longer has goes without asking the emulator anything.
    auto stored = change.receipts.find(change.id);
    // The receipt is found by ID, so its stored name is compared as well before it is dropped.
    if (action == Action::remove && stored != change.receipts.end() && stored->second.name == name &&
        !listed.contains(change.id)) {
        change.receipts.erase(stored);
        saveReceipts(change.receipts, change.folder);
        co_return;
    }

    Identity identity = co_await compatibility(avd, change.folder);
    Request request{std::string(rawValue(action)), serial, avd,          name,
                    std::move(identity),           listed, std::nullopt, std::nullopt};
    if (action == Action::save) {
        request.bootID = co_await guestBootID(serial);
    }
    if (stored != change.receipts.end()) {
        request.receipt = stored->second;
    }
    Plan plan = co_await planned(request);
    // The plan must equal this command word for word, so perfprobe cannot bring in another serial,
    // action or snapshot.
    const std::vector<std::string> command{
        "-s", serial, "emu", "avd", "snapshot", std::string(rawValue(action)), change.id};
    if (plan.snapshotID != change.id || plan.arguments != command) {
        throw BackendFailure::unavailable(std::string(changedBefore));
    }

    // Planning takes time, so folder, process, AVD and inventory are all compared again with the
    // first readings before anything is written or sent.
    if (ownedFolder(avd) != change.folder || co_await processID(serial) != change.pid) {
        throw BackendFailure::unavailable(std::string(changedBefore));
    }
    co_await verifyConsole(avd, serial);
    if (co_await inventory(serial) != listed) {
        throw BackendFailure::unavailable(std::string(inventoryChanged));
    }
    if (action == Action::save) {
        if (!plan.nextReceipt) {
            throw BackendFailure::unavailable(std::string(receiptMissing));
        }
        // The receipt is saved before the command, so a new snapshot does not exist without one. A
        // save that then fails can leave a receipt with no snapshot, which a later remove clears
        // through the early return above.
        std::map<std::string, Receipt> receipts = change.receipts;
        receipts.insert_or_assign(change.id, *plan.nextReceipt);
        saveReceipts(receipts, change.folder);
    }

    std::exception_ptr failure;
    try {
        // Drops "-s", the serial and "emu", leaving for example avd snapshot save and the ID. The
        // serial is passed separately.
        std::vector<std::string> words(plan.arguments.begin() + 3, plan.arguments.end());
        co_await console(std::move(words), serial, 60s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (plan.nextReceipt) {
            change.expectedBoot = plan.nextReceipt->bootID;
        }
        Clock& clock = *setup_.clock;
        const Clock::TimePoint deadline = clock.now() + verificationWindow;
        for (;;) {
            try {
                co_await verifyPass(change);
                co_return;
            } catch (const FinalFailure& final) {
                failure = final.failure;
                break;
            } catch (...) {
                failure = std::current_exception();
            }
            // Only a load is tried again, since the guest may need time to become ready. A save or
            // remove gets a single pass.
            if (action != Action::load || clock.now() >= deadline || stop.stop_requested()) {
                break;
            }
            try {
                co_await clock.sleep(passPause, stop);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
    }
    throw BackendFailure::cleanupUnconfirmed(std::string(unverified) + errorText(failure));
}

} // namespace obrisk
