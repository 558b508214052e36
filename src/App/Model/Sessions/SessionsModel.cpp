// Live sessions: selecting a device, showing it, the end of its stream, the person's Disconnect
// and warm-session trimming.

#include "App/Model/Sessions/SessionsModel.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/FleetActivity.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/InputTakeBack.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/ShownStage.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <algorithm>

namespace obrisk {

void SessionsModel::setLink(const std::string& id, const LinkState& state) {
    links.update([&](std::map<std::string, LinkState>& all) { all[id] = state; });
}

// --- Select -----------------------------------------------------------------------------------

void SessionsModel::select(const DeviceTarget& target) {
    if (uses_.teardown.isEndingAll()) {
        return;
    }
    if (isVirtual(target.kind) && !uses_.inventory.developerMode()) {
        return;
    }
    ConnectionLog& log = uses_.connectionLog;
    ShownStage& shown = stage_;
    log.record("selected", target.name, "Device selected");
    if (auto activity = uses_.fleet.activity(target.id)) {
        shown.setNotice(target.name + " is " + *activity + ".");
        return;
    }
    shown.setStaleClaim(std::nullopt);
    uses_.reconnector.stopReconnecting(target.id);
    if (awaitingReturn_ != target.id) {
        awaitingReturn_.reset();
    }
    shown.setSelectedID(target.id);
    uses_.settings.setValue(lastSelectedKey, target.id);
    auto session = sessions_.find(target.id);
    if (session == sessions_.end()) {
        uses_.windows.releaseDeviceWindow(target.id);
    } else {
        show(session->second.backend, target.id);
        return;
    }
    if (target.availability.isBlocked()) {
        log.record("failed", target.name, target.availability.reason);
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::failed(target.availability.reason));
    } else if (auto reason = target.unsupportedControlReason()) {
        log.record("unsupported", target.name, *reason);
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::unsupported(*reason));
    } else if (uses_.windows.livePoppedCount() < livePoppedLimit) {
        shown.setPhase(ConnectionPhase::connecting());
        log.record("connecting", target.name, "Waiting for device ownership and a fresh frame");
        shown.dropShownSurface();
        if (!connecting_.contains(target.id)) {
            connecting_[target.id] = MainTask::start(
                uses_.main.executor(),
                [this, target](std::stop_token stop) { return selectTask(target, stop); },
                "connect " + target.id);
        }
    } else {
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::failed(std::string(sessionLimitMessage)));
    }
}

boost::asio::awaitable<void> SessionsModel::selectTask(DeviceTarget target, std::stop_token stop) {
    co_await uses_.connector.connect(target, stop);
    if (auto entry = connecting_.find(target.id); entry != connecting_.end() && entry->second.owns(stop)) {
        connecting_.erase(entry);
    }
    const ShownStage& shown = stage_;
    if (shown.selected() == target.id && shown.currentPhase().is(ConnectionPhase::Kind::connecting) &&
        !sessions_.contains(target.id)) {
        select(target);
    }
}

MainTask SessionsModel::startConnect(const DeviceTarget& target) {
    if (auto running = connecting_.find(target.id); running != connecting_.end()) {
        return running->second;
    }
    MainTask task = MainTask::start(
        uses_.main.executor(), [this, target](std::stop_token stop) { return connectTask(target, stop); },
        "connect " + target.id);
    connecting_[target.id] = task;
    return task;
}

boost::asio::awaitable<void> SessionsModel::connectTask(DeviceTarget target, std::stop_token stop) {
    co_await uses_.connector.connect(target, stop);
    if (auto entry = connecting_.find(target.id); entry != connecting_.end() && entry->second.owns(stop)) {
        connecting_.erase(entry);
    }
}

// --- Show, stream end, disconnect -------------------------------------------------------------

void SessionsModel::show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id) {
    ShownStage& shown = stage_;
    if (uses_.windows.isPoppedOut(id)) {
        awaitingReturn_.reset();
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::live());
        return;
    }
    std::erase(recency_, id);
    recency_.insert(recency_.begin(), id);
    awaitingReturn_.reset();
    shown.setShownSurface(backend->surface());
    shown.setPhase(ConnectionPhase::live());
    uses_.connectionLog.record("live", id, "Session surface presented");
    shown.setPictureSize(PictureSize{});
    shown.refit();
    std::weak_ptr<DeviceBackend> weak = backend;
    uses_.main.post([weak] {
        if (auto alive = weak.lock()) {
            alive->focus();
        }
    });
}

void SessionsModel::streamEnded(const std::string& id, const std::string& reason) {
    uses_.connectionLog.record("ended", id, reason);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return;
    }
    LiveSession session = std::move(found->second);
    sessions_.erase(found);
    uses_.teardown.tearDown(std::move(session), id);
    uses_.windows.showLost(id, reason);
    ShownStage& shown = stage_;
    if (shown.selected() == id) {
        shown.setPhase(ConnectionPhase::lost(reason));
        awaitingReturn_ = id;
    }
    uses_.reconnector.beginReconnect(id, reason);
}

void SessionsModel::disconnectSelected() {
    ShownStage& shown = stage_;
    auto id = shown.selected();
    if (!id || id->empty()) {
        return;
    }
    uses_.connectionLog.record("disconnecting", *id, "Disconnect requested");
    awaitingReturn_.reset();
    uses_.reconnector.stopReconnecting(*id);
    cancelConnecting(*id);
    disconnectTask(*id);
    shown.dropShownSurface();
    shown.setPhase(ConnectionPhase::idle());
}

void SessionsModel::disconnectTask(std::string id) {
    SessionTeardown* teardown = &uses_.teardown;
    uses_.background.start([teardown, id](std::stop_token) { return teardown->disconnect(id); },
                           "disconnect " + id);
}

void SessionsModel::focus(const std::string& id) {
    if (auto session = sessions_.find(id); session != sessions_.end()) {
        session->second.backend->focus();
    }
}

// --- The sessions -------------------------------------------------------------------------------

std::shared_ptr<DeviceBackend> SessionsModel::liveBackend(const std::string& id) const {
    auto session = sessions_.find(id);
    return session == sessions_.end() ? nullptr : session->second.backend;
}

void SessionsModel::installSession(const std::string& id, LiveSession session) {
    sessions_[id] = std::move(session);
    liveIDs.update([&](std::set<std::string>& ids) { ids.insert(id); });
}

std::optional<SessionsModel::LiveSession> SessionsModel::takeSession(const std::string& id) {
    auto live = sessions_.find(id);
    if (live == sessions_.end()) {
        return std::nullopt;
    }
    LiveSession session = std::move(live->second);
    sessions_.erase(live);
    return session;
}

void SessionsModel::markEnded(const std::string& id) {
    liveIDs.update([&](std::set<std::string>& ids) { ids.erase(id); });
    uses_.takeBack.forgetTakeover(id);
    std::erase(recency_, id);
}

void SessionsModel::noteConnectFailure(const std::string& id, ConnectFailure failure) {
    connectFailures_[id] = std::move(failure);
}

void SessionsModel::forgetConnectFailure(const std::string& id) {
    connectFailures_.erase(id);
}

// --- Warm sessions ------------------------------------------------------------------------------

bool SessionsModel::isWarm(const std::string& id) const {
    return std::find(recency_.begin(), recency_.end(), id) != recency_.end();
}

void SessionsModel::keepWarm(const std::string& id) {
    recency_.push_back(id);
}

void SessionsModel::forgetWarm(const std::string& id) {
    std::erase(recency_, id);
}

void SessionsModel::warmBehindSelected(const std::string& id) {
    std::erase(recency_, id);
    auto selected = stage_.selected();
    bool selectedLeads = !recency_.empty() && selected && recency_.front() == *selected;
    recency_.insert(recency_.begin() + (selectedLeads ? 1 : 0), id);
}

boost::asio::awaitable<void> SessionsModel::trimWarmSessions() {
    for (;;) {
        int popped = uses_.windows.livePoppedCount();
        std::size_t limit =
            static_cast<std::size_t>(std::max(0, std::min(warmLimit, livePoppedLimit - popped)));
        if (recency_.size() <= limit) {
            co_return;
        }
        auto selected = stage_.selected();
        std::optional<std::string> victim;
        for (auto id = recency_.rbegin(); id != recency_.rend(); ++id) {
            if (!selected || selected->empty() || *id != *selected) {
                victim = *id;
                break;
            }
        }
        if (!victim) {
            co_return;
        }
        std::erase(recency_, *victim);
        co_await uses_.teardown.disconnect(*victim);
    }
}

void SessionsModel::startTrim() {
    uses_.background.start([this](std::stop_token) { return trimWarmSessions(); }, "trim warm sessions");
}

// --- Connect tasks ------------------------------------------------------------------------------

MainTask SessionsModel::connectingTask(const std::string& id) const {
    auto found = connecting_.find(id);
    return found == connecting_.end() ? MainTask() : found->second;
}

void SessionsModel::setConnecting(const std::string& id, MainTask task) {
    connecting_[id] = std::move(task);
}

void SessionsModel::removeConnecting(const std::string& id, const MainTask& task) {
    if (auto found = connecting_.find(id); found != connecting_.end() && found->second == task) {
        connecting_.erase(found);
    }
}

void SessionsModel::cancelConnecting(const std::string& id) {
    if (auto running = connecting_.find(id); running != connecting_.end()) {
        running->second.cancel();
    }
}

std::vector<MainTask> SessionsModel::connectingTasks() const {
    std::vector<MainTask> tasks;
    for (const auto& entry : connecting_) {
        tasks.push_back(entry.second);
    }
    return tasks;
}

bool SessionsModel::isConnecting() const {
    return std::any_of(connecting_.begin(), connecting_.end(),
                       [](const auto& entry) { return !entry.second.isFinished(); });
}

} // namespace obrisk
