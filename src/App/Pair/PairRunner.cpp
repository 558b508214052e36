/*
 * Drives a pair's start and stop as coroutines over the operations object, which must outlive
 * them. Steps whose failure needs follow-up work are settled into values first, so the code can
 * still await cleanup and then rethrow or return the failure. The record is saved at each turning
 * point, and its restore flag stays set for as long as the simulator's services are still owed
 * back.
 */
#include "App/Pair/PairRunner.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>
#include <utility>
#include <variant>

namespace obrisk {

namespace {

// A step's value or its failure, so that one failing step never cuts the other short.
template <class T>
struct Settled {
    // After settling, the value is set on success and the failure otherwise, so a null failure
    // means the value may be dereferenced.
    std::optional<T> value;
    std::exception_ptr failure;
};

template <class T>
boost::asio::awaitable<Settled<T>> settle(boost::asio::awaitable<T> step) {
    Settled<T> settled;
    try {
        settled.value.emplace(co_await std::move(step));
    } catch (...) {
        settled.failure = std::current_exception();
    }
    co_return settled;
}

// Null means success. Returning the exception matters because a catch handler cannot contain
// co_await, and the callers have more to await after a failure.
boost::asio::awaitable<std::exception_ptr> settleVoid(boost::asio::awaitable<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

boost::asio::awaitable<DeviceTarget> chosen(const PairPlanner::Choice& choice, PairPlatform platform,
                                            PairOperations& ops) {
    if (choice) {
        co_return *choice;
    }
    ops.report(PairStep::creating);
    co_return co_await ops.create(platform);
}

} // namespace

boost::asio::awaitable<PairOutcome> PairRunner::start(PairPlanner::Plan plan, std::optional<PairRecord> saved,
                                                      PairOperations& ops) {
    using namespace boost::asio::experimental::awaitable_operators;
    ops.report(PairStep::choosing);
    // A failure up to here leaves the start directly: no record has been saved and nothing booted,
    // so no cleanup runs.
    DeviceTarget iOS = co_await chosen(plan.iOS, PairPlatform::iOS, ops);
    DeviceTarget android = co_await chosen(plan.android, PairPlatform::android, ops);

    ops.report(PairStep::applyingLean);
    PairLean lean = co_await ops.applyLean(iOS);
    // Services turned off by an earlier start are still owed back even if Lean changes nothing
    // this time. The saved flag counts only for the same simulator; another one starts without it.
    bool carriesOver = saved && saved->iOSID == iOS.id && saved->restoresIOSServices;
    bool restores = carriesOver || lean.kind == PairLean::Kind::applied;
    ops.save(PairRecord{iOS.id, android.id, restores, true});

    // Only devices this start boots are admitted, and only those are shut down again on failure.
    bool iOSWasStopped = iOS.availability.kind == DeviceAvailability::Kind::stopped;
    bool androidWasStopped = android.availability.kind == DeviceAvailability::Kind::stopped;
    std::vector<DevicePoolBoot> boots;
    if (iOSWasStopped) {
        boots.push_back({"iOS", "simulator", iOS.name});
    }
    if (androidWasStopped) {
        boots.push_back({"android", "slim", android.name});
    }

    // Shuts down the given ids and saves the pair as inactive. The captures are references into
    // the start's frame, so it must be awaited there.
    auto cleanUp = [&](std::vector<std::string> started) -> boost::asio::awaitable<void> {
        bool allDown = true;
        for (const std::string& id : started) {
            co_await ops.letGo(id);
            if (co_await settleVoid(ops.shutDown(id))) {
                allDown = false;
            }
        }
        bool stillRestores = restores;
        // Only Lean applied by this start is undone, and only once every shutdown succeeded.
        // Otherwise the flag keeps its value, so a later stop can still restore the services.
        if (lean.kind == PairLean::Kind::applied && allDown) {
            stillRestores = co_await settleVoid(ops.restoreServices(iOS.id)) != nullptr;
        }
        ops.save(PairRecord{iOS.id, android.id, stillRestores, false});
    };

    ops.report(PairStep::admitting);
    if (std::exception_ptr refused = co_await settleVoid(ops.admit(boots))) {
        // Nothing has booted yet, so the empty list skips the shutdowns and goes straight to
        // restoring services.
        co_await cleanUp({});
        std::rethrow_exception(refused);
    }

    ops.report(PairStep::booting);
    // Both boots have finished before either result is read, so cleanup never overlaps a boot
    // still under way.
    auto [bootedIOS, bootedAndroid] = co_await (settle(ops.bootIOS(iOS)) && settle(ops.bootAndroid(android)));
    if (bootedIOS.failure || bootedAndroid.failure) {
        std::vector<std::string> started;
        if (iOSWasStopped) {
            started.push_back(iOS.id);
        }
        if (androidWasStopped) {
            // A successful boot may return another id than the planned one, and that is the device
            // to shut down; a failed boot leaves only the planned id.
            started.push_back(bootedAndroid.value ? bootedAndroid.value->target.id : android.id);
        }
        co_await cleanUp(std::move(started));
        std::rethrow_exception(bootedIOS.failure ? bootedIOS.failure : bootedAndroid.failure);
    }

    PairMember androidMember = std::move(*bootedAndroid.value);
    PairRecord up{iOS.id, androidMember.target.id, restores, true};
    // Saved again because the Android id may have changed during the boot, and a later stop shuts
    // down the recorded id.
    ops.save(up);

    ops.report(PairStep::showing);
    std::optional<std::string> warning;
    // Both devices are up by now, so a failure to show them becomes a warning and the start still
    // succeeds.
    if (std::exception_ptr failed = co_await settleVoid(ops.show(*bootedIOS.value, androidMember.target))) {
        warning = ops.describe(failed);
    }
    co_return PairOutcome{up, PairMember{PairPlatform::iOS, std::move(*bootedIOS.value), lean},
                          std::move(androidMember), std::move(warning)};
}

boost::asio::awaitable<PairRunner::Stopped> PairRunner::stop(PairRecord record, PairOperations& ops) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await ops.letGo(record.iOSID);
    co_await ops.letGo(record.androidID);
    auto [iOSFailure, androidFailure] =
        co_await (settleVoid(ops.shutDown(record.iOSID)) && settleVoid(ops.shutDown(record.androidID)));

    PairRecord next = record;
    std::exception_ptr failure;
    if (iOSFailure) {
        // The simulator still runs: its services are left alone and the pair stays up.
        next.isActive = true;
        failure = iOSFailure;
    } else {
        if (record.restoresIOSServices) {
            std::exception_ptr restoreFailure = co_await settleVoid(ops.restoreServices(record.iOSID));
            // A failed restore keeps the flag set, so the next stop tries again.
            next.restoresIOSServices = restoreFailure != nullptr;
            failure = restoreFailure;
        }
        // With the simulator down, only a running Android device keeps the pair active. If its
        // shutdown fails but the restore works, the record is active with no services owed.
        next.isActive = androidFailure != nullptr;
        if (androidFailure) {
            failure = androidFailure;
        }
    }
    ops.save(next);
    co_return Stopped{next, failure};
}

} // namespace obrisk
