// Ending live sessions: one device's disconnect and teardown, the warm sessions beyond the limit,
// the person's Disconnect All and the quit pass.

#include "App/Model/Sessions/SessionTeardown.h"

#include "App/Model/Apps/AppsTool.h"
#include "App/Model/BackgroundWork.h"
#include "App/Model/DeviceWorkTools.h"
#include "App/Model/FleetActivity.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/ShownStage.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Actor.h"
#include "Runtime/DeviceWork.h"
#include "Runtime/MainExecutor.h"

#include <fmt/format.h>

#include <algorithm>

namespace obrisk {

namespace teardownDetail {

template <class Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

template <class Map>
std::vector<MainTask> tasksOf(const Map& map) {
    std::vector<MainTask> tasks;
    for (const auto& entry : map) {
        tasks.push_back(entry.second);
    }
    return tasks;
}

// What the recording is stopped through. An Android backend's teardown has already suspended its
// controller, which then refuses every call, the stop of a recording among them: the wrapper waits
// for the calls still running and stops the recording all the same, so it is saved, not lost.
std::shared_ptr<DeviceController> recordingStopper(std::shared_ptr<DeviceController> controller) {
    if (auto android = std::dynamic_pointer_cast<AndroidController>(controller)) {
        return std::make_shared<AndroidRecordingCleanup>(std::move(android));
    }
    return controller;
}

} // namespace teardownDetail

SessionTeardown::SessionTeardown(Uses uses, ShownStage& stage, Services services)
    : uses_(uses), stage_(stage), services_(std::move(services)) { }

boost::asio::awaitable<void> SessionTeardown::disconnect(std::string id) {
    uses_.windows.releaseDeviceWindow(id);
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        MainTask teardown = running->second;
        co_await teardown.finished();
        co_return;
    }
    std::optional<LiveSession> session = uses_.sessions.takeSession(id);
    if (!session) {
        if (auto retained = retainedTeardowns_.find(id); retained != retainedTeardowns_.end()) {
            session = retained->second;
        }
    }
    if (!session) {
        co_return;
    }
    // Whoever ends the shown session (Disconnect All, a pair's stop, an agent letting go), the stage
    // stops showing it as live: the picture it kept would be frozen and deaf to input.
    ShownStage& shown = stage_;
    if (shown.selected() == id && shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::idle());
    }
    MainTask teardown = tearDown(std::move(*session), id);
    co_await teardown.finished();
}

MainTask SessionTeardown::tearDown(LiveSession session, const std::string& id) {
    if (auto running = teardowns_.find(id); running != teardowns_.end()) {
        return running->second;
    }
    uses_.sessions.markEnded(id);
    MainTask task = MainTask::start(
        uses_.main.executor(), [this, session, id](std::stop_token) { return tearDownBody(session, id); },
        "teardown " + id);
    teardowns_[id] = task;
    return task;
}

MainTask SessionTeardown::teardownTask(const std::string& id) const {
    auto found = teardowns_.find(id);
    return found == teardowns_.end() ? MainTask() : found->second;
}

void SessionTeardown::retainTeardown(const std::string& id, LiveSession session) {
    retainedTeardowns_[id] = std::move(session);
}

bool SessionTeardown::isBusy() const {
    return std::any_of(teardowns_.begin(), teardowns_.end(),
                       [](const auto& entry) { return !entry.second.isFinished(); });
}

boost::asio::awaitable<void> SessionTeardown::tearDownBody(LiveSession session, std::string id) {
    auto& backend = session.backend;
    auto android = std::dynamic_pointer_cast<AndroidConnectionReporting>(backend);
    if (android) {
        android->followQuit(quitStop_.get_token());
        co_await android->prepareForTeardown();
    }
    co_await links_.stopRecording(id, teardownDetail::recordingStopper(backend->controller()));
    bool conditionsRestored = co_await services_.conditions->restore(id, backend->controller());
    if (MainTask reset = links_.takeBackTask(id)) {
        co_await reset.finished();
    }
    constexpr auto patience = SessionsModel::devicePatience;
    bool appsFinished = co_await services_.apps->finish(session.platform, patience, quitting_);
    bool buildsFinished = co_await services_.builds->finish(id, patience, quitting_);
    bool networkFinished = co_await services_.network->finish(id, session.platform);

    std::exception_ptr unconfirmed;
    try {
        co_await backend->stop();
    } catch (...) {
        unconfirmed = std::current_exception();
    }
    if (!unconfirmed) {
        bool emulator = android && android->deviceKind() == DeviceKind::emulator;
        bool settled = conditionsRestored || (emulator && android->deviceConfirmedGone());
        if (!appsFinished || !buildsFinished || !networkFinished) {
            unconfirmed = std::make_exception_ptr(
                BackendFailure::cleanupUnconfirmed("Work on the device was cut off before it finished."));
        } else if (!settled) {
            unconfirmed = std::make_exception_ptr(BackendFailure::cleanupUnconfirmed(
                "Test conditions set on the device couldn't be put back."));
        } else {
            try {
                co_await uses_.sessionOwnership.releaseAsync(session.lease);
            } catch (...) {
                unconfirmed = std::current_exception();
            }
        }
    }
    ConnectionLog& log = uses_.connectionLog;
    if (!unconfirmed) {
        retainedTeardowns_.erase(id);
        retainedAgentDevices.update([&](std::set<std::string>& ids) { ids.erase(id); });
        log.record("released", id, "Teardown confirmed and device lease released");
    } else {
        std::string reason = errorText(unconfirmed);
        retainedTeardowns_[id] = session;
        log.record("cleanup unconfirmed", id, reason);
        stage_.postLeaseNotice(reason, id);
    }
    teardowns_.erase(id);
}

// --- Warm sessions ------------------------------------------------------------------------------

boost::asio::awaitable<void> SessionTeardown::trimWarmSessions() {
    SessionsModel& sessions = uses_.sessions;
    for (;;) {
        int popped = uses_.windows.livePoppedCount();
        std::size_t limit = static_cast<std::size_t>(
            std::max(0, std::min(SessionsModel::warmLimit, SessionsModel::livePoppedLimit - popped)));
        const std::vector<std::string>& recency = sessions.recency();
        if (recency.size() <= limit) {
            co_return;
        }
        auto selected = stage_.selected();
        std::optional<std::string> victim;
        for (auto id = recency.rbegin(); id != recency.rend(); ++id) {
            if (!selected || selected->empty() || *id != *selected) {
                victim = *id;
                break;
            }
        }
        if (!victim) {
            co_return;
        }
        sessions.forgetWarm(*victim);
        co_await disconnect(*victim);
    }
}

void SessionTeardown::startTrim() {
    uses_.background.start([this](std::stop_token) { return trimWarmSessions(); }, "trim warm sessions");
}

// --- The person's Disconnect All --------------------------------------------------------------

boost::asio::awaitable<void> SessionTeardown::disconnectAllForUser() {
    if (isEndingAll()) {
        co_return;
    }
    uses_.windows.closeDeviceWindows();
    isDisconnectingAll.set(true);
    // Only the pass that began the core's drain ends it: a core that answered "already running"
    // belongs to another pass, whose drain must last until that pass is done.
    std::shared_ptr<DisconnectAllParticipant> drained;
    try {
        co_await disconnectAllForUserBody(drained);
    } catch (...) {
        reportDetachedFailure("Disconnect All", std::current_exception());
    }
    if (drained) {
        co_await drained->finishDisconnectAll();
    }
    finishDisconnectAll();
}

boost::asio::awaitable<void>
SessionTeardown::disconnectAllForUserBody(std::shared_ptr<DisconnectAllParticipant>& drained) {
    links_.clearReconnects();
    std::vector<std::string> retry = teardownDetail::keysOf(retainedTeardowns_);
    std::set<std::string> agentHeld;
    if (controlCore_) {
        std::shared_ptr<DisconnectAllParticipant> core = controlCore_;
        std::optional<std::vector<std::string>> retained = co_await core->beginDisconnectAll();
        if (!retained) {
            co_return;
        }
        drained = core;
        agentHeld.insert(retained->begin(), retained->end());
        retainedAgentDevices.set(agentHeld);
    }
    co_await cancelConnects();
    co_await disconnectEach(agentHeld, retry);
    std::set<std::string> unconfirmed = agentHeld;
    for (const auto& entry : retainedTeardowns_) {
        unconfirmed.insert(entry.first);
    }
    if (!unconfirmed.empty()) {
        stage_.setNotice(
            fmt::format("Cleanup could not be confirmed for: {}. Their leases were kept. Use Disconnect "
                        "All to retry.",
                        fmt::join(unconfirmed, ", ")));
    }
}

void SessionTeardown::finishDisconnectAll() {
    isDisconnectingAll.set(false);
    std::vector<OneShot<>> waiters = std::exchange(disconnectAllWaiters_, {});
    for (auto& waiter : waiters) {
        waiter.settle();
    }
}

boost::asio::awaitable<void> SessionTeardown::waitForDisconnectAll() {
    if (!isDisconnectingAll.get()) {
        co_return;
    }
    OneShot<> ended;
    disconnectAllWaiters_.push_back(ended);
    co_await ended.value();
}

boost::asio::awaitable<void> SessionTeardown::cancelConnects() {
    for (MainTask& task : uses_.sessions.connectingTasks()) {
        task.cancel();
        co_await task.finished();
    }
}

boost::asio::awaitable<void> SessionTeardown::disconnectEach(std::set<std::string> spared,
                                                             std::vector<std::string> retry) {
    using namespace teardownDetail;
    for (const std::string& id : keysOf(uses_.sessions.live())) {
        if (!spared.contains(id)) {
            co_await disconnect(id);
        }
    }
    for (const std::string& id : retry) {
        if (!spared.contains(id)) {
            co_await disconnect(id);
        }
    }
    for (MainTask& task : tasksOf(teardowns_)) {
        co_await task.finished();
    }
    co_await releaseSettledClaims();
}

// Reservations kept after device work whose end could not be confirmed (a cold start here, a boot or
// shutdown of the control host) are let go once that work has settled.
boost::asio::awaitable<void> SessionTeardown::releaseSettledClaims() {
    DeviceOwnership& sessionOwnership = uses_.sessionOwnership;
    co_await sessionOwnership.keptClaims().releaseSettled();
    if (services_.sharedOwnership != &sessionOwnership) {
        co_await services_.sharedOwnership->keptClaims().releaseSettled();
    }
}

// --- Quitting ---------------------------------------------------------------------------------

boost::asio::awaitable<void> SessionTeardown::disconnectAll() {
    isTerminating.set(true);
    links_.clearReconnects();
    quitting_.settle();
    quitStop_.request_stop();
    uses_.inventory.stopRefreshing();
    links_.cancelReconnectTimers();
    ShownStage& shown = stage_;
    shown.cancelLeaseNoticeTimer();
    services_.agents->refusePendingPrompts();
    for (const std::string& id : uses_.windows.poppedOut.get().ids) {
        uses_.windows.releaseDeviceWindow(id);
    }
    co_await DeviceWork::finished(uses_.fleet.runningOperations(), SessionsModel::devicePatience, quitting_,
                                  uses_.clock);
    co_await cancelConnects();
    // Retained teardowns are not tried again on the way out: their clean-up could not be confirmed,
    // so their reservations stay held when the app ends.
    co_await disconnectEach(retainedAgentDevices.get(), {});
    // A cancelled timer still takes its last step on the loop; it must take it while the model is here.
    co_await shown.leaseNoticeTimerEnded();
}

} // namespace obrisk
