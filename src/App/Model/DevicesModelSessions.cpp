// Live sessions: selecting a device, connecting it (reservation, cold start, backend, start),
// showing it, the end of its stream, the person's Disconnect and warm-session trimming.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "App/Model/FleetTool.h"
#include "App/Model/PaneStore.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Metrics.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Settings.h"

#include <algorithm>

#include <unistd.h>

namespace obrisk {

namespace sessionsDetail {

// An end the backend reports while its start is still running is only kept; once the connect
// path listens, ends go to the model's end handling.
struct EarlyEnd {
    // Set only after the session is stored, because streamEnded needs to find it there.
    bool isListening = false;
    std::optional<std::string> reason;
};

// The exception is rethrown to learn its type. The pointer must not be null, as
// std::rethrow_exception has no defined behaviour for that.
bool isCleanupUnconfirmed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendFailure& failure) {
        return failure.kind() == BackendFailure::Kind::cleanupUnconfirmed;
    } catch (...) {
        return false;
    }
}

// A stopped emulator's row rewritten for the serial it is to start on.
DeviceTarget onSerial(const DeviceTarget& avd, const std::string& serial) {
    // The id stays that of the stopped row, so sessions, failures and the selection still match
    // it; only the deviceID becomes the serial.
    return DeviceTarget::make(avd.id, DeviceKind::emulator, serial, avd.name, "Running",
                              DeviceAvailability::ready());
}

} // namespace sessionsDetail

ManagedPlatform DevicesModel::platformOf(const DeviceTarget& target) {
    switch (target.kind) {
    case DeviceKind::simulator:
        return ManagedPlatform::iOSSimulator(target.deviceID);
    case DeviceKind::iPhone:
        return ManagedPlatform::iPhone(target.deviceID);
    // Covers both Android kinds, the phone and the emulator.
    default:
        return ManagedPlatform::android(target.deviceID);
    }
}

ControlPlatform DevicesModel::controlPlatformOf(DeviceKind kind) {
    return kind == DeviceKind::androidPhone || kind == DeviceKind::emulator ? ControlPlatform::android
                                                                            : ControlPlatform::iOS;
}

// --- Select -----------------------------------------------------------------------------------

void DevicesModel::select(const DeviceTarget& target) {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        return;
    }
    if (isVirtual(target.kind) && !developerMode()) {
        return;
    }
    connectionLog_->record("selected", target.name, "Device selected");
    // A device the fleet is working on isn't selected at all; the person only gets a notice, and
    // the current selection stays.
    if (auto activity = fleet_->activity(target.id)) {
        setNotice(target.name + " is " + *activity + ".");
        return;
    }
    staleClaim.set(std::nullopt);
    // Selecting by hand replaces the automatic reconnect; the selection below connects by itself.
    stopReconnecting(target.id);
    // The wait for another device's return ends here, while selecting the awaited device itself
    // keeps it.
    if (awaitingReturn_ != target.id) {
        awaitingReturn_.reset();
    }
    setSelectedID(target.id);
    defaults_.setValue(lastSelectedKey, target.id);
    auto session = sessions_.find(target.id);
    // A live session is shown at once and needs no connect. Without one, the device's own window
    // is released before the stage takes over.
    if (session == sessions_.end()) {
        releaseDeviceWindow(target.id);
    } else {
        show(session->second.backend, target.id);
        return;
    }
    if (target.availability.isBlocked()) {
        connectionLog_->record("failed", target.name, target.availability.reason);
        dropShownSurface();
        setPhase(ConnectionPhase::failed(target.availability.reason));
    } else if (auto reason = target.unsupportedControlReason()) {
        connectionLog_->record("unsupported", target.name, *reason);
        dropShownSurface();
        // Sessions in their own windows count against livePoppedLimit. With the limit reached, no
        // connect is started and the stage says why.
        setPhase(ConnectionPhase::unsupported(*reason));
    } else if (livePoppedCount() < livePoppedLimit) {
        setPhase(ConnectionPhase::connecting());
        connectionLog_->record("connecting", target.name, "Waiting for device ownership and a fresh frame");
        dropShownSurface();
        // A connect already under way is left to finish and isn't doubled; selectTask deals with
        // the case where it was cancelled before this selection.
        if (!connecting_.contains(target.id)) {
            connecting_[target.id] = MainTask::start(
                main_.executor(), [this, target](std::stop_token stop) { return selectTask(target, stop); },
                "connect " + target.id);
        }
    } else {
        dropShownSurface();
        setPhase(ConnectionPhase::failed(std::string(sessionLimitMessage)));
    }
}

// Connects, then selects again if the stage still says connecting but no session came of it. That
// happens when a disconnect cancelled this task and the person selected the device again
// meanwhile: select found the old entry and started nothing new.
boost::asio::awaitable<void> DevicesModel::selectTask(DeviceTarget target, std::stop_token stop) {
    co_await connect(target, stop);
    // Must come before the renewed select, which would otherwise find this entry in connecting_
    // and start no connect.
    if (auto entry = connecting_.find(target.id); entry != connecting_.end() && entry->second.owns(stop)) {
        connecting_.erase(entry);
    }
    if (selectedID.get() == target.id && phase.get().is(ConnectionPhase::Kind::connecting) &&
        !sessions_.contains(target.id)) {
        select(target);
    }
}

// --- Connect ----------------------------------------------------------------------------------

boost::asio::awaitable<void> DevicesModel::connect(DeviceTarget target, std::stop_token stop) {
    // An attempt asks for another round through restart, which claimDevice sets after freeing an
    // idle iPhone claim. Each round begins from the unchanged target.
    bool restart = true;
    while (restart) {
        restart = false;
        co_await connectAttempt(target, stop, restart);
    }
}

boost::asio::awaitable<void> DevicesModel::connectAttempt(DeviceTarget target, std::stop_token stop,
                                                          bool& restart) {
    using namespace sessionsDetail;
    const std::string id = target.id;
    auto isSelected = [&] { return selectedID.get() == id; };
    // The device actually connected. A cold start gives it a serial, while target keeps the
    // original row for names and for trying other serials.
    DeviceTarget copy = target;
    std::vector<std::string> spares;
    bool coldStartPending = false;

    if (target.kind == DeviceKind::emulator &&
        target.availability.kind == DeviceAvailability::Kind::stopped) {
        std::exception_ptr failure;
        std::vector<std::string> serials;
        try {
            serials = co_await emulators_->freeSerials();
            if (serials.empty()) {
                throw BackendFailure::unavailable("Too many emulators are running.");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::string message = errorText(failure);
            connectionLog_->record("failed", target.name, message);
            if (isSelected()) {
                setPhase(ConnectionPhase::failed(message));
            }
            co_return;
        }
        // The first free serial is taken and the rest are kept as spares: with s1, s2 and s3 free,
        // copy gets s1 and spares holds s2 and s3. claimDevice moves on to them if s1 is claimed
        // by someone else.
        copy = onSerial(target, serials.front());
        spares.assign(serials.begin() + 1, serials.end());
        coldStartPending = true;
    }

    // The previous session must finish closing before the device is claimed again.
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        MainTask teardown = running->second;
        co_await teardown.finished();
    }
    // Asked again after waits, because a disconnect or the app's end may have come in while this
    // coroutine was suspended.
    auto stopped = [&] { return stop.stop_requested() || isTerminating.get() || isDisconnectingAll.get(); };
    if (stopped()) {
        co_return;
    }
    // An earlier close was never confirmed. One more disconnect is tried; if the session is still
    // retained afterwards, the connect is refused and marked not retryable.
    if (retainedTeardowns_.contains(id)) {
        co_await disconnect(id);
        if (stopped()) {
            co_return;
        }
        if (retainedTeardowns_.contains(id)) {
            connectFailures_[id] = ConnectFailure{std::string(lastSessionMessage), false};
            if (isSelected()) {
                setPhase(ConnectionPhase::failed(std::string(lastSessionMessage)));
            }
            co_return;
        }
    }

    std::optional<DeviceReservation> lease = co_await claimDevice(copy, spares, target, stop, restart);
    // claimDevice has already reported the failure or set restart, and there is no lease to give
    // back.
    if (!lease) {
        co_return;
    }

    std::shared_ptr<DeviceBackend> backend;
    std::exception_ptr failure;
    // From here on the lease is held. Each way out has to pass it on: to the stored session, to
    // connectFailed or to abandon.
    try {
        if (coldStartPending) {
            co_await startEmulator(copy);
        }
        backend = co_await makeBackend(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        connectFailed(copy, failure, lease, nullptr);
        co_return;
    }

    // Shared between the callback and this coroutine, since the callback can outlast it.
    auto early = std::make_shared<EarlyEnd>();
    backend->onEnd = [this, early, id](const std::string& reason) {
        if (!early->isListening) {
            early->reason = reason;
        } else {
            streamEnded(id, reason);
        }
    };
    auto started = clock_.now();
    try {
        // A disconnect while the device still boots gives the start up rather than waiting it out.
        std::stop_callback giveUp(stop, [backend] { backend->cancelStart(); });
        co_await backend->start();
    } catch (...) {
        failure = std::current_exception();
    }
    // A start given up on request is not a failure to show, so it goes to abandon. This is decided
    // outside the handler because C++ doesn't allow co_await inside a catch block.
    if (failure && stop.stop_requested() && isCancellation(failure)) {
        co_await abandon(backend, *lease, copy);
        co_return;
    }
    if (failure) {
        connectFailed(copy, failure, lease, backend);
        co_return;
    }
    // Nanoseconds divided by 1e6 give milliseconds: 1,500,000,000 ns is recorded as 1500.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - started);
    Metrics::shared().record("connect", target.kind, static_cast<double>(elapsed.count()) / 1e6);

    // The start may have succeeded although a stop was requested meanwhile; the finished backend
    // is then closed and never becomes a session.
    if (stop.stop_requested()) {
        co_await abandon(backend, *lease, copy);
        co_return;
    }

    // Stored before anything is shown, as show, trimming and streamEnded all rely on the session
    // being in place. The lease belongs to it from now on.
    sessions_[id] = LiveSession{backend, clock_.wallNow(), *lease, platformOf(copy)};
    liveIDs.update([&](std::set<std::string>& ids) { ids.insert(id); });
    connectFailures_.erase(id);
    // show puts the id at the front of recency_. A device that is neither selected nor in its own
    // window goes to the back, which makes it the first candidate for trimming.
    if (isSelected()) {
        show(backend, id);
    } else if (!poppedOut.get().ids.contains(id)) {
        recency_.push_back(id);
    }
    rehostDeviceWindow(id, backend->surface());
    clearLeaseNotice(id);
    // From here ends go straight to streamEnded. One that came during the start is replayed now
    // that the session exists; before that, streamEnded would have found nothing to tear down.
    early->isListening = true;
    if (early->reason) {
        streamEnded(id, *early->reason);
        co_return;
    }
    co_await trimWarmSessions();
}

// Claims the device, going through the spare serials while the claim is busy, and changes copy to
// the serial that was obtained. An empty result means there is nothing more for this attempt:
// either the failure has been reported, or restart asks for a new round.
boost::asio::awaitable<std::optional<DeviceReservation>>
DevicesModel::claimDevice(DeviceTarget& copy, std::vector<std::string>& spares, const DeviceTarget& original,
                          std::stop_token stop, bool& restart) {
    using namespace sessionsDetail;
    std::exception_ptr failure;
    for (;;) {
        try {
            std::string resource = DeviceOwnership::resource(controlPlatformOf(copy.kind), copy.deviceID);
            co_return co_await sessionOwnership_->claimAsync(std::move(resource), std::string(ownerLabel));
        } catch (...) {
            failure = std::current_exception();
        }
        // Only a busy claim moves on to the next spare. If s1 is taken, copy becomes s2 and s2
        // leaves the list, so the loop ends at the latest when spares is empty.
        if (busyClaim(failure) && !spares.empty()) {
            copy = onSerial(original, spares.front());
            spares.erase(spares.begin());
            continue;
        }
        break;
    }
    // An idle claim was in the way and has been released. The whole attempt is repeated, with its
    // teardown checks, unless a stop was requested.
    if (co_await releaseIdleIPhoneClaim(failure, copy)) {
        restart = !stop.stop_requested();
        co_return std::nullopt;
    }
    const std::string& id = original.id;
    std::optional<DeviceOwnershipFailure> busy = busyClaim(failure);
    std::string description = describe(failure);
    connectionLog_->record("failed", original.name, errorText(failure));
    // A device held by another owner is not retried automatically; other claim failures are.
    connectFailures_[id] = ConnectFailure{description, !busy};
    if (selectedID.get() == id) {
        setPhase(ConnectionPhase::failed(description));
        // The owner is this very process, so the wait for the device's return is ended.
        if (busy && busy->ownerPID() == ::getpid()) {
            awaitingReturn_.reset();
        }
        // The owner has stopped, so its claim is published with the device to let the person
        // decide about it.
        if (busy && busy->ownerStopped()) {
            staleClaim.set(StaleClaim{busy->resource(), busy->ownerPID(), busy->ownerLabel(), copy});
        }
    }
    co_return std::nullopt;
}

// Cold start of a stopped emulator: the AVD itself is claimed in the shared store while it starts.
boost::asio::awaitable<void> DevicesModel::startEmulator(DeviceTarget copy) {
    // Two claims are involved: the serial in deviceID was claimed by claimDevice, and the AVD is
    // claimed here by its name.
    std::string avd = copy.name;
    std::string resource = DeviceOwnership::resource(ControlPlatform::android, avd);
    DeviceReservation avdClaim = co_await sharedOwnership_->claimAsync(resource, std::string(ownerLabel));
    // Kept for later, because the release below is awaited and that isn't possible inside a catch
    // block.
    std::exception_ptr failure;
    try {
        std::optional<std::string> plan = co_await emulators_->hostPlan(avd);
        co_await emulators_->start(avd, copy.deviceID, plan);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && sessionsDetail::isCleanupUnconfirmed(failure)) {
        // The AVD's claim stays with the emulator that may still run, until its serial is free again.
        keepUntilSerialFree(*sharedOwnership_, avdClaim, copy.deviceID);
        std::rethrow_exception(failure);
    }
    // The AVD's claim covers only the start, so it is released after success and after an ordinary
    // failure alike, before the failure is passed on.
    co_await sharedOwnership_->releaseAsync(avdClaim);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Records and shows a failed connect and settles its lease. After an ordinary failure the lease is
// released. If cleanup is unconfirmed it is kept: with the backend for a later disconnect when
// there is one, otherwise until the serial is free. A null backend means the failure came before
// one was made.
void DevicesModel::connectFailed(const DeviceTarget& target, const std::exception_ptr& error,
                                 const std::optional<DeviceReservation>& lease,
                                 const std::shared_ptr<DeviceBackend>& backend) {
    using namespace sessionsDetail;
    const std::string& id = target.id;
    connectionLog_->record("failed", target.name, errorText(error));
    bool retryable = true;
    if (isCleanupUnconfirmed(error)) {
        // The device may still be in use by the failed start, so no automatic try may follow.
        retryable = false;
        postLeaseNotice(errorText(error), id);
        if (backend && lease) {
            retainedTeardowns_[id] = LiveSession{backend, clock_.wallNow(), *lease, platformOf(target)};
        } else if (lease) {
            keepUntilSerialFree(*sessionOwnership_, *lease, target.deviceID);
        }
    } else if (lease) {
        // This method isn't a coroutine and can't await the release, so it runs in the background.
        releaseQuietly(*lease);
    }
    std::string description = describe(error);
    connectFailures_[id] = ConnectFailure{description, retryable};
    if (selectedID.get() == id) {
        setPhase(ConnectionPhase::failed(description));
    }
}

namespace sessionsDetail {
// Releases a lease whose release may fail without consequence.
boost::asio::awaitable<void> releaseIgnoringFailure(DeviceOwnership* owner, DeviceReservation lease) {
    try {
        co_await owner->releaseAsync(std::move(lease));
    } catch (...) { }
}
} // namespace sessionsDetail

void DevicesModel::releaseQuietly(const DeviceReservation& lease) {
    // The task captures the store and a copy of the lease, so it doesn't depend on the caller's
    // reference.
    DeviceOwnership* owner = sessionOwnership_;
    startBackground(
        [owner, lease](std::stop_token) { return sessionsDetail::releaseIgnoringFailure(owner, lease); },
        "release " + lease.resource);
}

// Closes a backend whose connect was given up. It is stopped before the lease is released, so
// nobody else can claim the device while it still runs. If either step fails, backend and lease
// are retained together and the next connect tries the close again.
boost::asio::awaitable<void> DevicesModel::abandon(std::shared_ptr<DeviceBackend> backend,
                                                   DeviceReservation lease, DeviceTarget target) {
    std::exception_ptr failure;
    try {
        co_await backend->stop();
        co_await sessionOwnership_->releaseAsync(lease);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        postLeaseNotice(errorText(failure), target.id);
        retainedTeardowns_[target.id] = LiveSession{backend, clock_.wallNow(), lease, platformOf(target)};
    }
}

// Returns the failure only if it says the claim is busy. A null error and any other exception give
// nullopt, so callers needn't check first.
std::optional<DeviceOwnershipFailure> DevicesModel::busyClaim(const std::exception_ptr& error) {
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

// Hands the claim to the store's kept claims, with serialIsFree as the test of whether it may go.
void DevicesModel::keepUntilSerialFree(DeviceOwnership& store, const DeviceReservation& reservation,
                                       const std::string& serial) {
    store.keptClaims().keep(reservation, std::string(ownerLabel),
                            [this, serial] { return serialIsFree(serial); });
}

boost::asio::awaitable<bool> DevicesModel::serialIsFree(std::string serial) {
    std::vector<std::string> free;
    try {
        free = co_await emulators_->freeSerials();
    } catch (...) {
        // If the serials can't be read, the serial counts as still in use, which holds the claim
        // longer rather than giving it up too early.
        co_return false;
    }
    co_return std::find(free.begin(), free.end(), serial) != free.end();
}

// --- Show, stream end, disconnect, trimming ---------------------------------------------------

void DevicesModel::show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id) {
    // The picture belongs to the device's own window, so the stage turns live without a surface,
    // and recency_ is left alone.
    if (poppedOut.get().ids.contains(id)) {
        awaitingReturn_.reset();
        dropShownSurface();
        setPhase(ConnectionPhase::live());
        return;
    }
    // Moves the id to the front as the most recently shown; erasing it first avoids a second
    // entry.
    std::erase(recency_, id);
    recency_.insert(recency_.begin(), id);
    awaitingReturn_.reset();
    setShownSurface(backend->surface());
    setPhase(ConnectionPhase::live());
    connectionLog_->record("live", id, "Session surface presented");
    pictureSize.set(PictureSize{});
    if (follower) {
        follower(true);
    }
    // The focus call runs later on the main executor. A weak pointer keeps it from holding on to a
    // backend that has ended by then.
    std::weak_ptr<DeviceBackend> weak = backend;
    main_.post([weak] {
        if (auto alive = weak.lock()) {
            alive->focus();
        }
    });
}

// Takes the session out of the model, tears it down, marks the device as lost where it is shown
// and starts the reconnect. A second end for the same id finds no session and is only logged.
void DevicesModel::streamEnded(const std::string& id, const std::string& reason) {
    connectionLog_->record("ended", id, reason);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return;
    }
    // Moved out before the erase, so the teardown owns the backend and lease while the model no
    // longer counts the device as live.
    LiveSession session = std::move(found->second);
    sessions_.erase(found);
    tearDown(std::move(session), id);
    if (poppedOut.get().ids.contains(id)) {
        PoppedOut windows = poppedOut.get();
        windows.lost[id] = reason;
        setPoppedOut(std::move(windows));
    }
    if (selectedID.get() == id) {
        setPhase(ConnectionPhase::lost(reason));
        awaitingReturn_ = id;
    }
    // Comes last because driveReconnects drops a record whose device still has a session.
    beginReconnect(id, reason);
}

void DevicesModel::disconnectSelected() {
    auto id = selectedID.get();
    if (!id || id->empty()) {
        return;
    }
    connectionLog_->record("disconnecting", *id, "Disconnect requested");
    // The reconnect is ended before the session is closed, so the device isn't brought straight
    // back after the person disconnected it.
    awaitingReturn_.reset();
    stopReconnecting(*id);
    if (auto running = connecting_.find(*id); running != connecting_.end()) {
        // Only requests the stop; the connect closes its own backend through abandon and removes
        // its entry itself.
        running->second.cancel();
    }
    disconnectTask(*id);
    dropShownSurface();
    setPhase(ConnectionPhase::idle());
}

void DevicesModel::disconnectTask(std::string id) {
    startBackground([this, id](std::stop_token) { return disconnect(id); }, "disconnect " + id);
}

void DevicesModel::startBackground(const MainTask::Body& body, std::string what) {
    // Finished tasks are dropped on each start, so the list holds little more than what is still
    // running.
    std::erase_if(background_, [](const MainTask& task) { return task.isFinished(); });
    background_.push_back(MainTask::start(main_.executor(), body, std::move(what)));
}

bool DevicesModel::isBusy() const {
    // Works for both kinds of container: lists hold the task itself, maps hold it as the value of
    // a pair.
    auto running = [](const auto& tasks) {
        return std::any_of(tasks.begin(), tasks.end(), [](const auto& entry) {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, MainTask>) {
                return !entry.isFinished();
            } else {
                return !entry.second.isFinished();
            }
        });
    };
    return *refreshesRunning_ > 0 || running(connecting_) || running(teardowns_) ||
           running(reconnectAttempts_) || running(background_) || running(inputResets_);
}

// Disconnects the sessions shown longest ago until recency_ fits its limit. The limit is worked
// out again after each disconnect, since windows and selection may change during the wait.
boost::asio::awaitable<void> DevicesModel::trimWarmSessions() {
    for (;;) {
        int popped = livePoppedCount();
        // Sessions in windows reduce the room for warm ones: with a warmLimit of 3, a
        // livePoppedLimit of 4 and 2 popped out, 2 remain. The max with 0 keeps a negative result
        // from becoming a huge unsigned number.
        std::size_t limit =
            static_cast<std::size_t>(std::max(0, std::min(warmLimit, livePoppedLimit - popped)));
        if (recency_.size() <= limit) {
            co_return;
        }
        auto selected = selectedID.get();
        std::optional<std::string> victim;
        // Goes from the back, where the least recently shown ids are, and skips the selected
        // device.
        for (auto id = recency_.rbegin(); id != recency_.rend(); ++id) {
            if (!selected || selected->empty() || *id != *selected) {
                victim = *id;
                break;
            }
        }
        // Only the selected device is left, and it is never trimmed, even when the limit is 0.
        if (!victim) {
            co_return;
        }
        // Erased before the wait, so each round shortens the list even if the disconnect fails to
        // close the session.
        std::erase(recency_, *victim);
        co_await disconnect(*victim);
    }
}

void DevicesModel::startTrim() {
    startBackground([this](std::stop_token) { return trimWarmSessions(); }, "trim warm sessions");
}

void DevicesModel::focus(const std::string& id) {
    if (auto session = sessions_.find(id); session != sessions_.end()) {
        session->second.backend->focus();
    }
}

// --- Access for the control host's agent sessions ---------------------------------------------

MainTask DevicesModel::connectingTask(const std::string& id) const {
    // An empty MainTask stands for no connect under way; teardownTask answers the same way.
    auto found = connecting_.find(id);
    return found == connecting_.end() ? MainTask() : found->second;
}

MainTask DevicesModel::teardownTask(const std::string& id) const {
    auto found = teardowns_.find(id);
    return found == teardowns_.end() ? MainTask() : found->second;
}

void DevicesModel::setConnecting(const std::string& id, MainTask task) {
    connecting_[id] = std::move(task);
}

void DevicesModel::removeConnecting(const std::string& id, const MainTask& task) {
    // Compares the task as well as the id, so a caller can't remove a newer connect stored under
    // the same id.
    if (auto found = connecting_.find(id); found != connecting_.end() && found->second == task) {
        connecting_.erase(found);
    }
}

void DevicesModel::installSession(const std::string& id, LiveSession session) {
    // sessions_ and liveIDs must change together, as they do at the end of connectAttempt.
    sessions_[id] = std::move(session);
    liveIDs.update([&](std::set<std::string>& ids) { ids.insert(id); });
}

void DevicesModel::retainTeardown(const std::string& id, LiveSession session) {
    // A session kept here makes the next connect of this id try its disconnect first.
    retainedTeardowns_[id] = std::move(session);
}

} // namespace obrisk
