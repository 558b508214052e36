// The person's choice of a device: showing its session, starting its connect task, or saying why
// it cannot be shown; and the person's Disconnect.

#include "App/Model/Sessions/SessionSelection.h"

#include "App/Model/BackgroundWork.h"
#include "App/Model/FleetActivity.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionConnect.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/ShownStage.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

namespace obrisk {

void SessionSelection::select(const DeviceTarget& target) {
    if (uses_.teardown.isEndingAll()) {
        return;
    }
    if (isVirtual(target.kind) && !uses_.inventory.developerMode()) {
        return;
    }
    ConnectionLog& log = uses_.connectionLog;
    ShownStage& shown = stage_;
    SessionsModel& sessions = uses_.sessions;
    log.record("selected", target.name, "Device selected");
    if (auto activity = uses_.fleet.activity(target.id)) {
        shown.setNotice(target.shownName() + " is " + *activity + ".");
        return;
    }
    shown.setStaleClaim(std::nullopt);
    uses_.reconnector.stopReconnecting(target.id);
    if (sessions.awaitingReturn() != target.id) {
        sessions.clearAwaitingReturn();
    }
    shown.setSelectedID(target.id);
    uses_.settings.setValue(SessionsModel::lastSelectedKey, target.id);
    auto session = sessions.live().find(target.id);
    if (session == sessions.live().end()) {
        uses_.windows.releaseDeviceWindow(target.id);
    } else {
        uses_.windows.show(session->second.backend, target.id);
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
    } else if (uses_.windows.livePoppedCount() < SessionsModel::livePoppedLimit) {
        shown.setPhase(ConnectionPhase::connecting());
        log.record("connecting", target.name, "Waiting for device ownership and a fresh frame");
        shown.dropShownSurface();
        if (!sessions.connectingTask(target.id)) {
            sessions.setConnecting(
                target.id, MainTask::start(
                               uses_.main.executor(),
                               [this, target](std::stop_token stop) { return selectTask(target, stop); },
                               "connect " + target.id));
        }
    } else {
        shown.dropShownSurface();
        shown.setPhase(ConnectionPhase::failed(std::string(SessionsModel::sessionLimitMessage)));
    }
}

boost::asio::awaitable<void> SessionSelection::selectTask(DeviceTarget target, std::stop_token stop) {
    co_await uses_.connector.connect(target, stop);
    uses_.sessions.endConnecting(target.id, stop);
    const ShownStage& shown = stage_;
    if (shown.selected() == target.id && shown.currentPhase().is(ConnectionPhase::Kind::connecting) &&
        !uses_.sessions.live().contains(target.id)) {
        select(target);
    }
}

void SessionSelection::disconnectSelected() {
    ShownStage& shown = stage_;
    auto id = shown.selected();
    if (!id || id->empty()) {
        return;
    }
    uses_.connectionLog.record("disconnecting", *id, "Disconnect requested");
    uses_.sessions.clearAwaitingReturn();
    uses_.reconnector.stopReconnecting(*id);
    uses_.sessions.cancelConnecting(*id);
    disconnectTask(*id);
    shown.dropShownSurface();
    shown.setPhase(ConnectionPhase::idle());
}

void SessionSelection::disconnectTask(std::string id) {
    SessionTeardown* teardown = &uses_.teardown;
    uses_.background.start([teardown, id](std::stop_token) { return teardown->disconnect(id); },
                           "disconnect " + id);
}

} // namespace obrisk
