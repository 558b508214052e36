// Devices taken off the stage into windows of their own: at most four of them live at once.

#include "App/Model/DevicesModel.h"

#include "Runtime/Settings.h"

namespace obrisk {

// Needs a live session. For a device already in a window it only brings that window up, so the
// limit below isn't applied to it.
void DevicesModel::openDeviceWindow(const std::string& id) {
    if (isTerminating.get() || isDisconnectingAll.get()) {
        return;
    }
    auto session = sessions_.find(id);
    if (session == sessions_.end()) {
        return;
    }
    PoppedOut windows = poppedOut.get();
    if (windows.ids.contains(id)) {
        if (deviceWindows) {
            deviceWindows->show(id);
        }
        return;
    }
    // Only windows with a live session count, so one whose device has lost its connection doesn't
    // use up a place.
    if (livePoppedCount() >= livePoppedLimit) {
        setNotice(std::string(sessionLimitMessage));
        return;
    }
    windows.ids.insert(id);
    windows.lost.erase(id);
    setPoppedOut(std::move(windows));
    // While in its own window a device is left out of recency_; returnToMainWindow puts it back.
    std::erase(recency_, id);
    // The stage drops the surface before the new window is given the same one.
    if (selectedID.get() == id) {
        inspector_->stopInspecting();
        dropShownSurface();
    }
    if (deviceWindows) {
        deviceWindows->open(id, session->second.backend->surface());
    }
    startTrim();
}

// A live session is shown again on the stage with its existing backend. Without one the device is
// selected like any other row, provided it is still listed.
void DevicesModel::bringBack(const std::string& id) {
    if (!poppedOut.get().ids.contains(id)) {
        return;
    }
    releaseDeviceWindow(id);
    if (auto session = sessions_.find(id); session != sessions_.end()) {
        staleClaim.set(std::nullopt);
        awaitingReturn_.reset();
        setSelectedID(id);
        defaults_.setValue(lastSelectedKey, id);
        show(session->second.backend, id);
        startTrim();
        return;
    }
    if (auto row = target(id)) {
        select(*row);
    }
}

// Does nothing for a device without a window, so disconnect can call it for any id. The state
// changes before the window closes, so a repeated call during the close finds nothing left to do.
void DevicesModel::releaseDeviceWindow(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    if (!windows.ids.erase(id)) {
        return;
    }
    windows.lost.erase(id);
    if (windows.key == id) {
        windows.key.reset();
    }
    setPoppedOut(std::move(windows));
    if (deviceWindows) {
        deviceWindows->close(id);
    }
}

void DevicesModel::returnToMainWindow(const std::string& id) {
    auto session = sessions_.find(id);
    if (session == sessions_.end()) {
        return;
    }
    if (selectedID.get() == id) {
        show(session->second.backend, id);
    } else {
        std::erase(recency_, id);
        auto selected = selectedID.get();
        // The selected device keeps its lead. With S selected and recency_ holding S, B, a
        // returning A gives S, A, B; if S isn't in front and the list is B, C, it gives A, B, C.
        // The erase above prevents a duplicate.
        bool selectedLeads = !recency_.empty() && selected && recency_.front() == *selected;
        recency_.insert(recency_.begin() + (selectedLeads ? 1 : 0), id);
    }
    startTrim();
}

void DevicesModel::closeDeviceWindows(const std::function<bool(std::optional<DeviceKind>)>& passes) {
    for (const std::string& id : poppedOut.get().ids) {
        std::optional<DeviceKind> kind;
        // A device no longer listed has no kind; the predicate gets none and decides.
        if (auto row = target(id)) {
            kind = row->kind;
        }
        if (passes(kind)) {
            releaseDeviceWindow(id);
            returnToMainWindow(id);
        }
    }
}

void DevicesModel::deviceWindowBecameKey(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    windows.key = id;
    setPoppedOut(std::move(windows));
    focus(id);
}

void DevicesModel::deviceWindowResignedKey(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    // If another window became key first, its id is already stored, and this late call must not
    // clear it.
    if (windows.key == id) {
        windows.key.reset();
        setPoppedOut(std::move(windows));
    }
}

int DevicesModel::livePoppedCount() const {
    int count = 0;
    for (const std::string& id : poppedOut.get().ids) {
        count += sessions_.contains(id) ? 1 : 0;
    }
    return count;
}

bool DevicesModel::selectedIsPoppedOut() const {
    auto id = selectedID.get();
    return phase.get().is(ConnectionPhase::Kind::live) && id && poppedOut.get().ids.contains(*id);
}

bool DevicesModel::canOpenSelectedInWindow() const {
    auto id = selectedID.get();
    return phase.get().is(ConnectionPhase::Kind::live) && !isTerminating.get() && !isDisconnectingAll.get() &&
           id && sessions_.contains(*id);
}

bool DevicesModel::isShownInWindow(const std::string& id) const {
    return selectedID.get() == id || std::find(recency_.begin(), recency_.end(), id) != recency_.end() ||
           poppedOut.get().ids.contains(id);
}

} // namespace obrisk
