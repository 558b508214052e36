#include "App/Panes/NetworkPaneState.h"

#include <set>

namespace obrisk {

bool PaneAttachmentOwner::detach(const UUID& identity) {
    if (owner != identity) {
        return false;
    }
    owner.reset();
    return true;
}

void NetworkPaneState::update(const std::vector<NetworkPaneRow>& rows, const std::string& session) {
    int failed = failureCount.get();
    if (sessionID.get() != session) {
        sessionID.set(session);
        failures_.clear();
        failed = 0;
    }
    std::set<std::string> ids;
    for (const NetworkPaneRow& row : rows) {
        ids.insert(row.id);
    }
    for (auto it = failures_.begin(); it != failures_.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        failed -= it->second ? 1 : 0;
        it = failures_.erase(it);
    }
    for (const NetworkPaneRow& row : rows) {
        auto [it, added] = failures_.try_emplace(row.id, row.failed);
        if (added) {
            failed += row.failed ? 1 : 0;
        } else if (it->second != row.failed) {
            failed += row.failed ? 1 : -1;
            it->second = row.failed;
        }
    }
    failureCount.set(failed);
    requestCount.set(static_cast<int>(failures_.size()));
}

} // namespace obrisk
