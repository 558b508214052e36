#pragma once

// The two numbers behind the Network card's summary line: how many requests the shown device's
// capture has and how many failed, fed by the network panel with the rows it shows. Rows are
// remembered by id so each update only adjusts the counts, and observers hear of a change only
// when a number really changes.
//
// PaneAttachmentOwner says which view owns a shared feed: the latest view to attach wins, and a
// view that leaves stops the feed only when detach() says it still owned it.
//
// Main thread only. Light header.

#include "Runtime/Observable.h"
#include "Runtime/UUID.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct PaneAttachmentOwner {
    std::optional<UUID> owner;

    bool contains(const UUID& identity) const { return owner == identity; }
    // Clears the owner when it is `identity`; true when it was.
    bool detach(const UUID& identity);
};

struct NetworkPaneRow {
    std::string id;
    bool failed = false;
};

class NetworkPaneState {
public:
    Observable<std::optional<std::string>> sessionID;
    Observable<int> requestCount{0};
    Observable<int> failureCount{0};
    PaneAttachmentOwner attachment;

    void update(const std::vector<NetworkPaneRow>& rows, const std::string& session);

private:
    std::map<std::string, bool> failures_;
};

} // namespace obrisk
