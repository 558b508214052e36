// Ending live sessions: one device's disconnect and teardown, the person's Disconnect All and the
// quit pass. A clean-up that is not confirmed never releases the device's reservation: the session
// is kept as a retained teardown, which a later disconnect (or Disconnect All, or the quit pass)
// tries again.

#include "App/Model/DevicesModel.h"
#include "Devices/Common/ErrorText.h"

#include "App/Model/DeviceWorkTools.h"
#include "App/Model/FleetTool.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Actor.h"
#include "Runtime/DeviceWork.h"
#include "Runtime/MainExecutor.h"

#include <fmt/format.h>

#include <algorithm>

namespace obrisk {

namespace teardownDetail {

// The copy lets callers co_await inside their loop while connects and teardowns add and erase
// entries; iterating over the map itself could leave them with an invalid iterator.
template <class Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

// Copied for the same reason as the keys: a teardown erases its own map entry while the caller is
// waiting for it.
template <class Map>
std::vector<MainTask> tasksOf(const Map& map) {
    std::vector<MainTask> tasks;
    for (const auto& entry : map) {
        tasks.push_back(entry.second);
    }
    return tasks;
}

} // namespace teardownDetail

// Joins a teardown already under way, otherwise starts one for the live session or, failing that,
// for a retained one. It returns when that teardown has ended, confirmed or not; callers that need
// the outcome look in retainedTeardowns_.
boost::asio::awaitable<void> DevicesModel::disconnect(std::string id) {
    releaseDeviceWindow(id);
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        MainTask teardown = running->second;
        co_await teardown.finished();
        co_return;
    }
    std::optional<LiveSession> session;
    if (auto live = sessions_.find(id); live != sessions_.end()) {
        session = std::move(live->second);
        // Taken out before the teardown starts, so that code checking sessions_ after a wait, as
        // takeBackBody does, no longer counts the device as connected.
        sessions_.erase(live);
    } else if (auto retained = retainedTeardowns_.find(id); retained != retainedTeardowns_.end()) {
        // Copied, not moved: the retained entry has to stay until tearDownBody confirms the
        // clean-up, or a failed retry would lose the session and its lease.
        session = retained->second;
    }
    if (!session) {
        co_return;
    }
    MainTask teardown = tearDown(std::move(*session), id);
    co_await teardown.finished();
}

// Keeps to one teardown per device: while one runs, its task is handed back and the session passed
// in is not used.
MainTask DevicesModel::tearDown(LiveSession session, const std::string& id) {
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        return running->second;
    }
    liveIDs.update([&](std::set<std::string>& ids) { ids.erase(id); });
    inputTakeovers.update([&](std::set<std::string>& ids) { ids.erase(id); });
    std::erase(recency_, id);
    // The session is captured by value, which keeps the backend and the lease at hand for the
    // whole task, since sessions_ no longer holds them.
    MainTask task = MainTask::start(
        main_.executor(), [this, session, id](std::stop_token) { return tearDownBody(session, id); },
        "teardown " + id);
    teardowns_[id] = task;
    return task;
}

// Runs every clean-up step and gathers the results before it decides about the lease. A step that
// reports false doesn't end the method early, so the backend is still stopped, and one failure is
// enough to keep the lease.
boost::asio::awaitable<void> DevicesModel::tearDownBody(LiveSession session, std::string id) {
    auto& backend = session.backend;
    auto android = std::dynamic_pointer_cast<AndroidConnectionReporting>(backend);
    if (android) {
        co_await android->prepareForTeardown();
    }
    // Stopping the recording and restoring the conditions both use the backend's controller, so
    // they come before backend->stop().
    co_await stopRecording(id, backend->controller());
    bool conditionsRestored = co_await conditions_->restore(id, backend->controller());
    // A restart of the input service still works on the simulator, so the lease must not be
    // released before it ends.
    if (auto reset = inputResets_.find(id); reset != inputResets_.end()) {
        MainTask running = reset->second;
        co_await running.finished();
    }
    // These waits are given devicePatience and quitting_, which disconnectAll settles as it
    // starts. False means that work was cut off, which blocks the release further down.
    bool appsFinished = co_await apps_->finish(session.platform, devicePatience, quitting_);
    bool buildsFinished = co_await builds_->finish(id, devicePatience, quitting_);
    bool networkFinished = co_await network_->finish(id, session.platform);

    std::exception_ptr unconfirmed;
    try {
        co_await backend->stop();
    } catch (...) {
        unconfirmed = std::current_exception();
    }
    if (!unconfirmed) {
        bool emulator = android && android->deviceKind() == DeviceKind::emulator;
        // Conditions that couldn't be restored are forgiven only for an emulator confirmed gone.
        // With conditionsRestored false, such an emulator is settled and its lease released, while
        // a phone is kept as a retained teardown.
        bool settled = conditionsRestored || (emulator && android->deviceConfirmedGone());
        if (!appsFinished || !buildsFinished || !networkFinished) {
            unconfirmed = std::make_exception_ptr(
                BackendFailure::cleanupUnconfirmed("Work on the device was cut off before it finished."));
        } else if (!settled) {
            unconfirmed = std::make_exception_ptr(BackendFailure::cleanupUnconfirmed(
                "Test conditions set on the device couldn't be put back."));
        } else {
            try {
                // The lease goes last, once nothing here touches the device any more. If the
                // release itself throws, that counts as unconfirmed too.
                co_await sessionOwnership_->releaseAsync(session.lease);
            } catch (...) {
                unconfirmed = std::current_exception();
            }
        }
    }
    if (!unconfirmed) {
        retainedTeardowns_.erase(id);
        retainedAgentDevices.update([&](std::set<std::string>& ids) { ids.erase(id); });
        connectionLog_->record("released", id, "Teardown confirmed and device lease released");
    } else {
        std::string reason = errorText(unconfirmed);
        // The whole session is stored, lease included, so the next disconnect can run every step
        // again. A retry that fails overwrites the entry with the same session.
        retainedTeardowns_[id] = session;
        connectionLog_->record("cleanup unconfirmed", id, reason);
        postLeaseNotice(reason, id);
    }
    // Erased only after the outcome is recorded, so that a disconnect in between finds either the
    // running teardown or the retained one, not neither.
    teardowns_.erase(id);
}

// --- The person's Disconnect All --------------------------------------------------------------

boost::asio::awaitable<void> DevicesModel::disconnectAllForUser() {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        co_return;
    }
    closeDeviceWindows();
    isDisconnectingAll.set(true);
    // A failure is caught here so that finishDisconnectAll is still reached; otherwise the flag
    // would stay set and the callers in waitForDisconnectAll would never resume.
    try {
        co_await disconnectAllForUserBody();
    } catch (...) {
        reportDetachedFailure("Disconnect All", std::current_exception());
    }
    if (controlCore) {
        co_await controlCore->finishDisconnectAll();
    }
    finishDisconnectAll();
}

boost::asio::awaitable<void> DevicesModel::disconnectAllForUserBody() {
    using namespace teardownDetail;
    reconnects.set({});
    // Read before any session is disconnected. A live device whose teardown fails below becomes
    // retained as well, and a later read would try it a second time in the same pass.
    std::vector<std::string> retry = keysOf(retainedTeardowns_);
    std::set<std::string> agentHeld;
    if (controlCore) {
        std::optional<std::vector<std::string>> retained = co_await controlCore->beginDisconnectAll();
        // No answer from the control core ends the pass before any device is touched; the caller
        // still clears the flag and wakes the waiters.
        if (!retained) {
            co_return;
        }
        agentHeld.insert(retained->begin(), retained->end());
        retainedAgentDevices.set(agentHeld);
    }
    // Connections are ended before sessions_ is read, because an attempt may still turn into a
    // session while it is being cancelled.
    for (MainTask& task : tasksOf(connecting_)) {
        task.cancel();
        co_await task.finished();
    }
    for (const std::string& id : keysOf(sessions_)) {
        if (!agentHeld.contains(id)) {
            co_await disconnect(id);
        }
    }
    for (const std::string& id : retry) {
        if (!agentHeld.contains(id)) {
            co_await disconnect(id);
        }
    }
    for (MainTask& task : tasksOf(teardowns_)) {
        co_await task.finished();
    }
    co_await releaseSettledClaims();
    // A set merges both sources: with A and B held by agents and B and C retained here, the notice
    // names A, B and C once each.
    std::set<std::string> unconfirmed = agentHeld;
    for (const auto& entry : retainedTeardowns_) {
        unconfirmed.insert(entry.first);
    }
    if (!unconfirmed.empty()) {
        setNotice(
            fmt::format("Cleanup could not be confirmed for: {}. Their leases were kept. Use Disconnect "
                        "All to retry.",
                        fmt::join(unconfirmed, ", ")));
    }
}

void DevicesModel::finishDisconnectAll() {
    isDisconnectingAll.set(false);
    // The flag is lowered and the list emptied before a waiter is settled, so one that resumes
    // sees the pass as over, and one that waits anew joins a fresh list.
    std::vector<OneShot<>> waiters = std::exchange(disconnectAllWaiters_, {});
    for (auto& waiter : waiters) {
        waiter.settle();
    }
}

boost::asio::awaitable<void> DevicesModel::waitForDisconnectAll() {
    if (!isDisconnectingAll.get()) {
        co_return;
    }
    // The copy in the list and the local one share a result: finishDisconnectAll settles the
    // first, which resumes the wait on the second.
    OneShot<> ended;
    disconnectAllWaiters_.push_back(ended);
    co_await ended.value();
}

// Reservations kept after device work whose end could not be confirmed (a cold start here, a boot or
// shutdown of the control host) are let go once that work has settled.
boost::asio::awaitable<void> DevicesModel::releaseSettledClaims() {
    co_await sessionOwnership_->keptClaims().releaseSettled();
    // Both pointers may name the same object, whose claims then need only one pass.
    if (sharedOwnership_ != sessionOwnership_) {
        co_await sharedOwnership_->keptClaims().releaseSettled();
    }
}

// --- Quitting ---------------------------------------------------------------------------------

boost::asio::awaitable<void> DevicesModel::disconnectAll() {
    using namespace teardownDetail;
    // Set first: from here on openDeviceWindow and disconnectAllForUser refuse to start anything
    // new.
    isTerminating.set(true);
    reconnects.set({});
    // Settled before the waits below, which take it along with devicePatience; the teardowns
    // started further down see it as well.
    quitting_.settle();
    refreshTask_.cancel();
    for (MainTask& timer : std::exchange(reconnectTimers_, {})) {
        timer.cancel();
    }
    leaseNoticeTimeout_.cancel();
    agents_->refusePendingPrompts();
    for (const std::string& id : poppedOut.get().ids) {
        releaseDeviceWindow(id);
    }
    co_await DeviceWork::finished(fleet_->runningOperations(), devicePatience, quitting_, clock_);
    for (MainTask& task : tasksOf(connecting_)) {
        task.cancel();
        co_await task.finished();
    }
    // Devices whose clean-up is left to the agents' side are passed over in both loops.
    auto spared = retainedAgentDevices.get();
    for (const std::string& id : keysOf(sessions_)) {
        if (!spared.contains(id)) {
            co_await disconnect(id);
        }
    }
    // Retained teardowns get one more try within the quit's grace, so their devices are not left
    // reserved by a process that is gone.
    for (const std::string& id : keysOf(retainedTeardowns_)) {
        if (!spared.contains(id)) {
            co_await disconnect(id);
        }
    }
    for (MainTask& task : tasksOf(teardowns_)) {
        co_await task.finished();
    }
    co_await releaseSettledClaims();
    // A cancelled timer still takes its last step on the loop; it must take it while the model is here.
    co_await MainTask(leaseNoticeTimeout_).finished();
}

} // namespace obrisk
