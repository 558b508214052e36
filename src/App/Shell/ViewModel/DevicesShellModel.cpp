/*
 * Builds the shell's areas over one copy of the model's parts, one observer list and one task
 * runner, and keeps them together for their whole life. A change in an observed model field runs
 * through a watch to the shared list, which tells the observers of the areas; they then read the
 * new values through the area objects. Construction and teardown order matter because the areas
 * hold references to the shared members.
 */
#include "App/Shell/ViewModel/DevicesShellModel.h"

#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/InputTakeBack.h"
#include "App/Model/Sessions/Reconnector.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shell/ViewModel/DevicesShellAgents.h"
#include "App/Shell/ViewModel/DevicesShellCommands.h"
#include "App/Shell/ViewModel/DevicesShellInventory.h"
#include "App/Shell/ViewModel/DevicesShellLivePanel.h"
#include "App/Shell/ViewModel/DevicesShellPair.h"
#include "App/Shell/ViewModel/DevicesShellPicture.h"
#include "App/Shell/ViewModel/DevicesShellStage.h"
#include "App/Shell/ViewModel/DevicesShellTools.h"
#include "App/Shell/ViewModel/DevicesShellWindows.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellTasks.h"
#include "App/Stage/ScreenMetrics.h"
#include "App/Status/LiveStatus.h"

namespace obrisk {

DevicesShellModel::DevicesShellModel(ShellParts parts, std::shared_ptr<ScreenMetrics> screens)
    : parts_(parts), changes_(std::make_unique<ShellChanges>()),
      tasks_(std::make_unique<ShellTasks>(parts.main)) {
    ShellChanges& changes = *changes_;
    inventory_ = std::make_unique<DevicesShellInventory>(parts_, changes);
    stage_ = std::make_unique<DevicesShellStage>(parts_, changes, *tasks_);
    picture_ = std::make_unique<DevicesShellPicture>(parts_, changes, std::move(screens));
    windows_ = std::make_unique<DevicesShellWindows>(parts_, changes);
    commands_ = std::make_unique<DevicesShellCommands>(parts_, changes, *tasks_);
    live_ = std::make_unique<DevicesShellLivePanel>(parts_, changes);
    agents_ = std::make_unique<DevicesShellAgents>(changes);
    pair_ = std::make_unique<DevicesShellPair>(parts_, changes);
    watchModel();
    tools_ = std::make_unique<DevicesShellTools>(parts_, changes, *tasks_);
}

DevicesShellModel::~DevicesShellModel() {
    // The watches capture this and use changes_, so they end first; no model change can then reach
    // a half-destroyed shell.
    watches_.clear();
    pair_.reset();
    tools_.reset();
    agents_.reset();
    // By declaration order the runner would outlive the areas. Resetting it here ends its tasks
    // while the stage and the commands still exist. Those two keep a reference to it, so no
    // command may start after this point.
    tasks_.reset();
}

ShellModel DevicesShellModel::areas() const {
    // The areas are passed by position, so their order must match what ShellModel takes. The
    // result must not be used after this object is gone.
    return ShellModel{*inventory_, *stage_, *picture_, *windows_, *commands_,
                      *live_,      *tools_, *agents_,  *pair_};
}

void DevicesShellModel::watchModel() {
    // The generic parameter lets one callback serve fields of different types; the value is
    // ignored because observers read it back through the areas. A newly shown model field needs
    // its own watch below, or views stay stale until something else changes.
    auto tell = [this](const auto&) { changes_->changed(); };
    const ShellParts& m = parts_;
    watches_.push_back(m.inventory.targets.observe(tell));
    watches_.push_back(m.shown.selectedID.observe(tell));
    watches_.push_back(m.shown.phase.observe(tell));
    watches_.push_back(m.sessions.liveIDs.observe(tell));
    watches_.push_back(m.sessions.links.observe(tell));
    watches_.push_back(m.shown.notice.observe(tell));
    watches_.push_back(m.feedback.crashNoticePending.observe(tell));
    watches_.push_back(m.inventory.hasLoaded.observe(tell));
    watches_.push_back(m.shown.showsDevices.observe(tell));
    watches_.push_back(m.shown.showsDeviceFrame.observe(tell));
    watches_.push_back(m.shown.showsTouches.observe(tell));
    watches_.push_back(m.windows.poppedOut.observe(tell));
    watches_.push_back(m.inventory.androidIssue.observe(tell));
    watches_.push_back(m.shown.staleClaim.observe(tell));
    watches_.push_back(m.shown.phoneLongEdge.observe(tell));
    watches_.push_back(m.shown.fillsColumn.observe(tell));
    watches_.push_back(m.shown.pictureSize.observe(tell));
    watches_.push_back(m.shown.isStageVisible.observe(tell));
    watches_.push_back(m.shown.showsURLEntry.observe(tell));
    watches_.push_back(m.install.installingFile.observe(tell));
    watches_.push_back(m.shown.surfaceGeneration.observe(tell));
    watches_.push_back(m.takeBack.inputTakeovers.observe(tell));
    watches_.push_back(m.gate.unsupported.observe(tell));
    watches_.push_back(m.reconnector.records.observe(tell));
    watches_.push_back(m.commands.orientations.observe(tell));
    watches_.push_back(m.capture.tool().recordings.observe(tell));
    watches_.push_back(m.inspector.isInspecting.observe(tell));
    watches_.push_back(m.liveStatus.showsLive.observe(tell));
    // The stream's status changes every second; the shell only shows whether it struggles.
    watches_.push_back(m.liveStatus.stream.observe([this, slow = false](const StreamStatus& stream) mutable {
        // The callback keeps the last flag in its own copy, which starts as false. Statuses of
        // false, true, true, false tell the observers twice, at the second and the fourth.
        if (stream.slow != slow) {
            slow = stream.slow;
            changes_->changed();
        }
    }));
}

} // namespace obrisk
