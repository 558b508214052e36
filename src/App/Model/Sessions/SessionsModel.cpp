// The live sessions: the backends and reservations, the starts under way, connect failures, link
// facts, the stage's wait for a device to come back, and the warm sessions' order.

#include "App/Model/Sessions/SessionsModel.h"

#include "App/Model/ShownStage.h"

#include <algorithm>

namespace obrisk {

void SessionsModel::setLink(const std::string& id, const LinkState& state) {
    links.update([&](std::map<std::string, LinkState>& all) { all[id] = state; });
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
    links_.ended(id);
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

void SessionsModel::warmInFront(const std::string& id) {
    std::erase(recency_, id);
    recency_.insert(recency_.begin(), id);
}

void SessionsModel::warmBehindSelected(const std::string& id) {
    std::erase(recency_, id);
    auto selected = stage_.selected();
    bool selectedLeads = !recency_.empty() && selected && recency_.front() == *selected;
    recency_.insert(recency_.begin() + (selectedLeads ? 1 : 0), id);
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

void SessionsModel::endConnecting(const std::string& id, const std::stop_token& stop) {
    if (auto entry = connecting_.find(id); entry != connecting_.end() && entry->second.owns(stop)) {
        connecting_.erase(entry);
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
