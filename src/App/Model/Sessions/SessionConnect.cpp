// Starting live sessions: reservation, cold start, backend and start, and the texts shown when a
// device cannot be opened.

#include "App/Model/Sessions/SessionConnect.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/ShownStage.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Metrics.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <unistd.h>

namespace obrisk {

namespace connectDetail {

// An end the backend reports while its start is still running is only kept; once the connect
// path listens, ends go to the model's end handling.
struct EarlyEnd {
    bool isListening = false;
    std::optional<std::string> reason;
};

// A stopped emulator's row rewritten for the serial it is to start on.
DeviceTarget onSerial(const DeviceTarget& avd, const std::string& serial) {
    return DeviceTarget::make(avd.id, DeviceKind::emulator, serial, avd.name, "Running",
                              DeviceAvailability::ready());
}

// Releases a lease whose release may fail without consequence.
boost::asio::awaitable<void> releaseIgnoringFailure(DeviceOwnership* owner, DeviceReservation lease) {
    try {
        co_await owner->releaseAsync(std::move(lease));
    } catch (...) { }
}

[[noreturn]] void notInThisBuild(DeviceKind kind) {
    constexpr std::array<std::string_view, 4> plural{"Apple devices", "Simulators", "Android phones",
                                                     "Android emulators"};
    throw BackendFailure::unavailable(
        fmt::format("{} can't be shown in this build.", plural[static_cast<std::size_t>(kind)]));
}

} // namespace connectDetail

SessionConnect::SessionConnect(Uses uses, ShownStage& stage, Services services)
    : uses_(uses), stage_(stage), services_(std::move(services)) { }

ManagedPlatform SessionConnect::platformOf(const DeviceTarget& target) {
    switch (target.kind) {
    case DeviceKind::simulator:
        return ManagedPlatform::iOSSimulator(target.deviceID);
    case DeviceKind::iPhone:
        return ManagedPlatform::iPhone(target.deviceID);
    default:
        return ManagedPlatform::android(target.deviceID);
    }
}

ControlPlatform SessionConnect::controlPlatformOf(DeviceKind kind) {
    return kind == DeviceKind::androidPhone || kind == DeviceKind::emulator ? ControlPlatform::android
                                                                            : ControlPlatform::iOS;
}

// --- Connect ----------------------------------------------------------------------------------

MainTask SessionConnect::startConnect(const DeviceTarget& target) {
    SessionsModel& sessions = uses_.sessions;
    if (MainTask running = sessions.connectingTask(target.id)) {
        return running;
    }
    MainTask task = MainTask::start(
        uses_.main.executor(), [this, target](std::stop_token stop) { return connectTask(target, stop); },
        "connect " + target.id);
    sessions.setConnecting(target.id, task);
    return task;
}

boost::asio::awaitable<void> SessionConnect::connectTask(DeviceTarget target, std::stop_token stop) {
    co_await connect(target, stop);
    uses_.sessions.endConnecting(target.id, stop);
}

boost::asio::awaitable<void> SessionConnect::connect(DeviceTarget target, std::stop_token stop) {
    bool restart = true;
    while (restart) {
        restart = false;
        co_await connectAttempt(target, stop, restart);
    }
}

boost::asio::awaitable<void> SessionConnect::connectAttempt(DeviceTarget target, std::stop_token stop,
                                                            bool& restart) {
    using namespace connectDetail;
    const std::string id = target.id;
    ShownStage& shown = stage_;
    SessionsModel& sessions = uses_.sessions;
    SessionTeardown& teardown = uses_.teardown;
    ConnectionLog& log = uses_.connectionLog;
    auto isSelected = [&] { return shown.selected() == id; };
    DeviceTarget copy = target;
    std::vector<std::string> spares;
    bool coldStartPending = false;

    if (target.kind == DeviceKind::emulator &&
        target.availability.kind == DeviceAvailability::Kind::stopped) {
        std::exception_ptr failure;
        std::vector<std::string> serials;
        try {
            serials = co_await services_.emulators->freeSerials();
            if (serials.empty()) {
                throw BackendFailure::unavailable("Too many emulators are running.");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::string message = errorText(failure);
            log.record("failed", target.name, message);
            if (isSelected()) {
                shown.setPhase(ConnectionPhase::failed(message));
            }
            co_return;
        }
        copy = onSerial(target, serials.front());
        spares.assign(serials.begin() + 1, serials.end());
        coldStartPending = true;
    }

    if (MainTask running = teardown.teardownTask(id)) {
        co_await running.finished();
    }
    auto stopped = [&] { return stop.stop_requested() || teardown.isEndingAll(); };
    if (stopped()) {
        co_return;
    }
    if (teardown.isRetained(id)) {
        co_await teardown.disconnect(id);
        if (stopped()) {
            co_return;
        }
        if (teardown.isRetained(id)) {
            sessions.noteConnectFailure(
                id, ConnectFailure{std::string(SessionsModel::lastSessionMessage), false});
            if (isSelected()) {
                shown.setPhase(ConnectionPhase::failed(std::string(SessionsModel::lastSessionMessage)));
            }
            co_return;
        }
    }

    std::optional<DeviceReservation> lease = co_await claimDevice(copy, spares, target, stop, restart);
    if (!lease) {
        co_return;
    }

    std::shared_ptr<DeviceBackend> backend;
    std::exception_ptr failure;
    try {
        if (coldStartPending) {
            co_await startEmulator(copy, stop);
        }
        backend = co_await makeBackend(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        connectFailed(copy, failure, lease, nullptr);
        co_return;
    }

    auto early = std::make_shared<EarlyEnd>();
    backend->onEnd = whileHere<const std::string&>([this, early, id](const std::string& reason) {
        if (!early->isListening) {
            early->reason = reason;
        } else {
            links_.streamEnded(id, reason);
        }
    });
    Clock& clock = uses_.clock;
    auto started = clock.now();
    try {
        // A disconnect while the device still boots gives the start up rather than waiting it out.
        std::stop_callback giveUp(stop, [backend] { backend->cancelStart(); });
        co_await backend->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && stop.stop_requested() && isCancellation(failure)) {
        co_await abandon(backend, *lease, copy);
        co_return;
    }
    if (failure) {
        connectFailed(copy, failure, lease, backend);
        co_return;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - started);
    Metrics::shared().record("connect", target.kind, static_cast<double>(elapsed.count()) / 1e6);

    if (stop.stop_requested()) {
        co_await abandon(backend, *lease, copy);
        co_return;
    }

    sessions.installSession(
        id, SessionsModel::LiveSession{backend, uses_.clock.wallNow(), *lease, platformOf(copy)});
    sessions.forgetConnectFailure(id);
    if (isSelected()) {
        uses_.windows.show(backend, id);
    } else if (!uses_.windows.isPoppedOut(id)) {
        sessions.keepWarm(id);
    }
    uses_.windows.rehostDeviceWindow(id, backend->surface());
    shown.clearLeaseNotice(id);
    early->isListening = true;
    if (early->reason) {
        links_.streamEnded(id, *early->reason);
        co_return;
    }
    co_await teardown.trimWarmSessions();
}

boost::asio::awaitable<std::optional<DeviceReservation>>
SessionConnect::claimDevice(DeviceTarget& copy, std::vector<std::string>& spares,
                            const DeviceTarget& original, std::stop_token stop, bool& restart) {
    using namespace connectDetail;
    std::exception_ptr failure;
    for (;;) {
        try {
            std::string resource = DeviceOwnership::resource(controlPlatformOf(copy.kind), copy.deviceID);
            co_return co_await uses_.sessionOwnership.claimAsync(std::move(resource),
                                                                 std::string(SessionsModel::ownerLabel));
        } catch (...) {
            failure = std::current_exception();
        }
        if (busyClaim(failure) && !spares.empty()) {
            copy = onSerial(original, spares.front());
            spares.erase(spares.begin());
            continue;
        }
        break;
    }
    if (co_await releaseIdleIPhoneClaim(failure, copy)) {
        restart = !stop.stop_requested();
        co_return std::nullopt;
    }
    const std::string& id = original.id;
    std::optional<DeviceOwnershipFailure> busy = busyClaim(failure);
    std::string description = describe(failure);
    uses_.connectionLog.record("failed", original.name, errorText(failure));
    SessionsModel& sessions = uses_.sessions;
    sessions.noteConnectFailure(id, ConnectFailure{description, !busy});
    ShownStage& shown = stage_;
    if (shown.selected() == id) {
        shown.setPhase(ConnectionPhase::failed(description));
        if (busy && busy->ownerPID() == ::getpid()) {
            sessions.clearAwaitingReturn();
        }
        if (busy && busy->ownerStopped()) {
            shown.setStaleClaim(StaleClaim{busy->resource(), busy->ownerPID(), busy->ownerLabel(), copy});
        }
    }
    co_return std::nullopt;
}

// Cold start of a stopped emulator: the AVD itself is claimed in the shared store while it starts.
boost::asio::awaitable<void> SessionConnect::startEmulator(DeviceTarget copy, std::stop_token stop) {
    std::string avd = copy.name;
    std::string resource = DeviceOwnership::resource(ControlPlatform::android, avd);
    DeviceOwnership& shared = *services_.sharedOwnership;
    DeviceReservation avdClaim = co_await shared.claimAsync(resource, std::string(SessionsModel::ownerLabel));
    std::exception_ptr failure;
    try {
        co_await services_.emulators->launch(avd, copy.deviceID, std::nullopt, std::nullopt, false, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && BackendFailure::isCleanupUnconfirmed(failure)) {
        // The AVD's claim stays with the emulator that may still run, until its serial is free again.
        keepUntilSerialFree(shared, avdClaim, copy.deviceID);
        std::rethrow_exception(failure);
    }
    co_await shared.releaseAsync(avdClaim);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SessionConnect::connectFailed(const DeviceTarget& target, const std::exception_ptr& error,
                                   const std::optional<DeviceReservation>& lease,
                                   const std::shared_ptr<DeviceBackend>& backend) {
    using namespace connectDetail;
    const std::string& id = target.id;
    uses_.connectionLog.record("failed", target.name, errorText(error));
    ShownStage& shown = stage_;
    bool retryable = true;
    if (BackendFailure::isCleanupUnconfirmed(error)) {
        retryable = false;
        shown.postLeaseNotice(errorText(error), id);
        if (backend && lease) {
            uses_.teardown.retainTeardown(
                id, SessionsModel::LiveSession{backend, uses_.clock.wallNow(), *lease, platformOf(target)});
        } else if (lease) {
            keepUntilSerialFree(uses_.sessionOwnership, *lease, target.deviceID);
        }
    } else if (lease) {
        releaseQuietly(*lease);
    }
    std::string description = describe(error);
    uses_.sessions.noteConnectFailure(id, ConnectFailure{description, retryable});
    if (shown.selected() == id) {
        shown.setPhase(ConnectionPhase::failed(description));
    }
}

void SessionConnect::releaseQuietly(const DeviceReservation& lease) {
    DeviceOwnership* owner = &uses_.sessionOwnership;
    uses_.background.start(
        [owner, lease](std::stop_token) { return connectDetail::releaseIgnoringFailure(owner, lease); },
        "release " + lease.resource);
}

boost::asio::awaitable<void> SessionConnect::abandon(std::shared_ptr<DeviceBackend> backend,
                                                     DeviceReservation lease, DeviceTarget target) {
    std::exception_ptr failure;
    try {
        co_await backend->stop();
        co_await uses_.sessionOwnership.releaseAsync(lease);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        stage_.postLeaseNotice(errorText(failure), target.id);
        uses_.teardown.retainTeardown(
            target.id, SessionsModel::LiveSession{backend, uses_.clock.wallNow(), lease, platformOf(target)});
    }
}

std::optional<DeviceOwnershipFailure> SessionConnect::busyClaim(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const DeviceOwnershipFailure& failure) {
        if (failure.kind() == DeviceOwnershipFailure::Kind::busy) {
            return failure;
        }
    } catch (...) { }
    return std::nullopt;
}

void SessionConnect::keepUntilSerialFree(DeviceOwnership& store, const DeviceReservation& reservation,
                                         const std::string& serial) {
    // The store keeps the claim past the model, so the check holds the starter it asks, not the model.
    store.keptClaims().keep(
        reservation, std::string(SessionsModel::ownerLabel),
        [emulators = services_.emulators, serial] { return serialIsFree(emulators, serial); });
}

boost::asio::awaitable<bool> SessionConnect::serialIsFree(std::shared_ptr<EmulatorStarter> emulators,
                                                          std::string serial) {
    std::vector<std::string> free;
    try {
        free = co_await emulators->freeSerials();
    } catch (...) {
        co_return false;
    }
    co_return std::find(free.begin(), free.end(), serial) != free.end();
}

// --- Backends -----------------------------------------------------------------------------------

boost::asio::awaitable<std::shared_ptr<DeviceBackend>> SessionConnect::makeBackend(DeviceTarget target) {
    using namespace connectDetail;
    if (auto reason = target.unsupportedControlReason()) {
        throw BackendFailure::unavailable(*reason);
    }
    const BackendMakers& backends = services_.backends;
    switch (target.kind) {
    case DeviceKind::simulator: {
        if (!backends.simulator) {
            notInThisBuild(target.kind);
        }
        auto backend =
            backends.simulator(target.deviceID, target.formFactor() == ControlDeviceFormFactor::watch);
        ShownStage* shown = &stage_;
        backend->onNotice =
            whileHere<const std::string&>([shown](const std::string& text) { shown->setNotice(text); });
        std::string id = target.id;
        backend->onInputTakenOver =
            whileHere<bool>([this, id](bool takenOver) { links_.inputTakenOver(id, takenOver); });
        co_return backend;
    }
    case DeviceKind::iPhone: {
        if (target.deviceDeveloperMode == false) {
            if (!backends.screenCapture) {
                notInThisBuild(target.kind);
            }
            co_return backends.screenCapture(target.name);
        }
        if (!backends.iPhoneBridge) {
            notInThisBuild(target.kind);
        }
        if (target.coreDeviceRoute) {
            co_return backends.iPhoneBridge(target.deviceID, std::nullopt, target.coreDeviceRoute);
        }
        std::optional<WifiRoute> wifi;
        if (backends.wifiRoute) {
            wifi = co_await backends.wifiRoute(target.deviceID);
        }
        co_return backends.iPhoneBridge(target.deviceID, wifi, std::nullopt);
    }
    case DeviceKind::androidPhone:
    case DeviceKind::emulator:
        break;
    }
    if (target.kind == DeviceKind::emulator && backends.emulator) {
        std::optional<std::string> name = target.name;
        if (auto backend = co_await backends.emulator(target.deviceID, name)) {
            wireAndroid(*backend, target);
            co_return backend;
        }
    }
    if (!backends.androidAgent) {
        notInThisBuild(target.kind);
    }
    auto backend = backends.androidAgent(target.deviceID, target.kind, target.name);
    wireAndroid(*backend, target);
    co_return backend;
}

void SessionConnect::wireAndroid(AndroidConnectionReporting& backend, const DeviceTarget& target) {
    std::string id = target.id;
    std::string name = target.name;
    ShownStage* shown = &stage_;
    backend.onNotice = whileHere<const std::string&>([shown, id](const std::string& text) {
        if (shown->selected() == id) {
            shown->setNotice(text);
        }
    });
    ConnectionLog* log = &uses_.connectionLog;
    backend.onPhase = whileHere<const std::string&>(
        [log, name](const std::string& text) { log->record("connection", name, text); });
    if (auto* linked = dynamic_cast<AndroidLinkReporting*>(&backend)) {
        SessionsModel* sessions = &uses_.sessions;
        linked->onLink = whileHere<const LinkState&>(
            [sessions, id](const LinkState& state) { sessions->setLink(id, state); });
    }
}

std::string SessionConnect::describe(const std::exception_ptr& error) const {
    if (auto busy = busyClaim(error)) {
        if (busy->ownerPID() == ::getpid()) {
            return std::string(SessionsModel::lastSessionMessage);
        }
        if (busy->ownerStopped()) {
            return fmt::format("Last session didn't close\n{} quit while it had this device open.",
                               busy->ownerLabel());
        }
        return fmt::format("Device is in use\n{} (process {}) has it open. Quit it, then Try Again.",
                           busy->ownerLabel(), busy->ownerPID());
    }
    return errorText(error);
}

boost::asio::awaitable<bool> SessionConnect::releaseIdleIPhoneClaim(std::exception_ptr failure,
                                                                    DeviceTarget target) {
    auto busy = busyClaim(failure);
    if (!busy || !busy->ownerStopped() || busy->ownerPID() == ::getpid() ||
        target.kind != DeviceKind::iPhone || !target.coreDeviceRoute) {
        co_return false;
    }
    if (!co_await services_.iPhones->confirmsIdle(target.deviceID, target.coreDeviceRoute->identifier)) {
        co_return false;
    }
    DeviceOwnership* store = &uses_.sessionOwnership;
    std::string resource = busy->resource();
    std::int32_t holder = busy->ownerPID();
    try {
        std::function<void()> release = [store, resource, holder] {
            store->releaseStaleClaim(resource, holder);
        };
        co_await offload(std::move(release));
    } catch (...) {
        co_return false;
    }
    uses_.connectionLog.record("released", target.name,
                               "Stale claim released after the iPhone confirmed it was idle");
    co_return true;
}

} // namespace obrisk
