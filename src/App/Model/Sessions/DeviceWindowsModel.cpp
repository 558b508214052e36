// Where a live session is shown: on the stage, or in a window of its own (at most four of them live
// at once).

#include "App/Model/Sessions/DeviceWindowsModel.h"

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/ShownStage.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

namespace obrisk {

// Every change to the popped-out state in this class goes through here, and the new value is in
// place before the touch feedback is worked out again.
void DeviceWindowsModel::setPoppedOut(PoppedOut value) {
    poppedOut.set(std::move(value));
    stage_.updateTouchFeedback();
}

void DeviceWindowsModel::show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id) {
    ShownStage& shown = stage_;
    SessionsModel& sessions = uses_.sessions;
    // The device's picture belongs to its window, so the stage gives up its surface; the phase
    // still becomes live, which selectedIsPoppedOut depends on.
    if (isPoppedOut(id)) {
        sessions.clearAwaitingReturn();
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::live());
        return;
    }
    sessions.warmInFront(id);
    sessions.clearAwaitingReturn();
    shown.setShownSurface(backend->surface());
    shown.setPhase(ConnectionPhase::live());
    uses_.connectionLog.record("live", id, "Session surface presented");
    shown.setPictureSize(PictureSize{});
    shown.refit();
    // The posted task holds the backend weakly: it does not prolong a session that ends first, and
    // the focus is then skipped.
    std::weak_ptr<DeviceBackend> weak = backend;
    uses_.main.post([weak] {
        if (auto alive = weak.lock()) {
            alive->focus();
        }
    });
}

void DeviceWindowsModel::openDeviceWindow(const std::string& id) {
    if (links_.isEndingAll()) {
        return;
    }
    SessionsModel& sessions = uses_.sessions;
    auto session = sessions.live().find(id);
    if (session == sessions.live().end()) {
        return;
    }
    PoppedOut windows = poppedOut.get();
    if (windows.ids.contains(id)) {
        if (presenter_) {
            presenter_->show(id);
        }
        return;
    }
    ShownStage& shown = stage_;
    // Only windows with a live session count. With a limit of four, four windows of which one lost
    // its stream count as three, so another may open.
    if (livePoppedCount() >= SessionsModel::livePoppedLimit) {
        shown.setNotice(std::string(SessionsModel::sessionLimitMessage));
        return;
    }
    windows.ids.insert(id);
    windows.lost.erase(id);
    setPoppedOut(std::move(windows));
    sessions.forgetWarm(id);
    // The stage lets go of the surface before the presenter opens a window with it. The selection
    // itself stays, so the device can be selected and popped out at once.
    if (shown.selected() == id) {
        uses_.inspector.stopInspecting();
        shown.dropShownSurface();
    }
    if (presenter_) {
        presenter_->open(id, session->second.backend->surface());
    }
    links_.trimWarmSessions();
}

void DeviceWindowsModel::bringBack(const std::string& id) {
    if (!poppedOut.get().ids.contains(id)) {
        return;
    }
    // Must come before show, which would only clear the stage while the id is still among the
    // popped-out ones.
    releaseDeviceWindow(id);
    SessionsModel& sessions = uses_.sessions;
    if (auto session = sessions.live().find(id); session != sessions.live().end()) {
        ShownStage& shown = stage_;
        shown.setStaleClaim(std::nullopt);
        sessions.clearAwaitingReturn();
        shown.setSelectedID(id);
        uses_.settings.setValue(SessionsModel::lastSelectedKey, id);
        show(session->second.backend, id);
        links_.trimWarmSessions();
        return;
    }
    // Without a live session the device is chosen like any listed one; if it is no longer listed,
    // closing its window is all that happens.
    if (auto row = uses_.inventory.target(id)) {
        links_.select(*row);
    }
}

void DeviceWindowsModel::releaseDeviceWindow(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    if (!windows.ids.erase(id)) {
        return;
    }
    windows.lost.erase(id);
    if (windows.key == id) {
        windows.key.reset();
    }
    // The id is gone from the state before the presenter closes the window, so a nested call for
    // the same id ends at the erase above.
    setPoppedOut(std::move(windows));
    if (presenter_) {
        presenter_->close(id);
    }
}

// Expects the id to be released already: this does not touch the popped-out state, and show would
// clear the stage for an id still in it. A device without a live session is left alone.
void DeviceWindowsModel::returnToMainWindow(const std::string& id) {
    SessionsModel& sessions = uses_.sessions;
    auto session = sessions.live().find(id);
    if (session == sessions.live().end()) {
        return;
    }
    if (stage_.selected() == id) {
        show(session->second.backend, id);
    } else {
        sessions.warmBehindSelected(id);
    }
    links_.trimWarmSessions();
}

void DeviceWindowsModel::closeDeviceWindows(const std::function<bool(std::optional<DeviceKind>)>& passes) {
    for (const std::string& id : poppedOut.get().ids) {
        std::optional<DeviceKind> kind;
        // A device missing from the inventory leaves the kind empty, and the predicate decides
        // about that case too.
        if (auto row = uses_.inventory.target(id)) {
            kind = row->kind;
        }
        if (passes(kind)) {
            releaseDeviceWindow(id);
            returnToMainWindow(id);
        }
    }
}

void DeviceWindowsModel::deviceWindowBecameKey(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    windows.key = id;
    setPoppedOut(std::move(windows));
    uses_.sessions.focus(id);
}

void DeviceWindowsModel::deviceWindowResignedKey(const std::string& id) {
    PoppedOut windows = poppedOut.get();
    // Clears the key only if it is still this window's. If window B became key before A's
    // resignation arrives, B stays key.
    if (windows.key == id) {
        windows.key.reset();
        setPoppedOut(std::move(windows));
    }
}

void DeviceWindowsModel::rehostDeviceWindow(const std::string& id,
                                            const std::shared_ptr<DeviceSurface>& surface) {
    PoppedOut windows = poppedOut.get();
    if (!windows.ids.contains(id)) {
        return;
    }
    // The lost message goes before the new surface comes in, so the window's state no longer
    // reports an ended stream.
    windows.lost.erase(id);
    setPoppedOut(std::move(windows));
    if (presenter_) {
        presenter_->replace(id, surface);
    }
}

// The id stays among the popped-out ones, so the window remains for its message and
// rehostDeviceWindow can later fill it again.
void DeviceWindowsModel::showLost(const std::string& id, const std::string& message) {
    if (poppedOut.get().ids.contains(id)) {
        PoppedOut windows = poppedOut.get();
        windows.lost[id] = message;
        setPoppedOut(std::move(windows));
    }
}

int DeviceWindowsModel::livePoppedCount() const {
    int count = 0;
    const auto& live = uses_.sessions.live();
    for (const std::string& id : poppedOut.get().ids) {
        count += live.contains(id) ? 1 : 0;
    }
    return count;
}

bool DeviceWindowsModel::selectedIsPoppedOut() const {
    const ShownStage& shown = stage_;
    auto id = shown.selected();
    return shown.currentPhase().is(ConnectionPhase::Kind::live) && id && poppedOut.get().ids.contains(*id);
}

// Stays true for a device already in a window, since openDeviceWindow then fronts it. The window
// limit is not checked here; reaching it shows a notice on opening.
bool DeviceWindowsModel::canOpenSelectedInWindow() const {
    const ShownStage& shown = stage_;
    auto id = shown.selected();
    return shown.currentPhase().is(ConnectionPhase::Kind::live) && !links_.isEndingAll() && id &&
           uses_.sessions.live().contains(*id);
}

// Asks for no live session: a selected device still connecting counts, and so does a window that
// only shows its lost message.
bool DeviceWindowsModel::isShownInWindow(const std::string& id) const {
    return stage_.selected() == id || uses_.sessions.isWarm(id) || poppedOut.get().ids.contains(id);
}

} // namespace obrisk
