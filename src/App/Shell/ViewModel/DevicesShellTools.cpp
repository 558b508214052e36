#include "App/Shell/ViewModel/DevicesShellTools.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Shell/ViewModel/ShellTasks.h"
#include "App/Studio/StudioModel.h"

#include <utility>

namespace obrisk {

DevicesShellTools::DevicesShellTools(const ShellParts& parts, ShellChanges& changes, ShellTasks& tasks)
    : parts_(parts), changes_(changes), tasks_(tasks) {
    followModelPanes();
    watchStudio();
}

DevicesShellTools::~DevicesShellTools() {
    watches_.clear();
    StudioModel::shared().forgetDevices(parts_.studio);
}

Subscription DevicesShellTools::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

PaneStore& DevicesShellTools::panes() {
    return PaneStore::of(parts_.panes);
}

void DevicesShellTools::followModelPanes() {
    watches_.push_back(panes().showsDeveloperTools.observe([this](bool) { changes_.changed(); }));
    // A row's status line says what a fleet operation is doing to its device.
    watches_.push_back(
        parts_.fleet.busy.observe([this](const std::map<std::string, std::string>&) { changes_.changed(); }));
    // Until the device list shows the fleet's error line, a failed boot, shut-down or erase reaches the
    // person as the stage's notice.
    watches_.push_back(parts_.fleet.error.observe([this](const std::optional<std::string>& text) {
        if (text) {
            parts_.shown.setNotice(*text);
        }
    }));
}

void DevicesShellTools::watchStudio() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(parts_.studio);
    auto tell = [this](const auto&) { changes_.changed(); };
    watches_.push_back(studio.recorder().isRecording.observe(tell));
    watches_.push_back(studio.isStopping.observe(tell));
    // Until the Studio panel shows its status line, its texts (a clip saved, a recording that
    // failed) reach the person as the stage's notice.
    watches_.push_back(studio.message.observe([this](const std::optional<std::string>& text) {
        if (text) {
            ShownDeviceModel* shown = &parts_.shown;
            shown->setNotice(*text);
            tasks_.run("studio-notice",
                       [shown](std::stop_token stop) { return shown->clearNoticeSoon(stop); });
        }
    }));
}

void DevicesShellTools::setDeveloperMode(bool on) {
    parts_.inventory.setDeveloperMode(on);
}

bool DevicesShellTools::isInspecting() const {
    return parts_.inspector.isInspecting.get();
}

void DevicesShellTools::toggleInspect() {
    parts_.commands.toggleInspect();
    // The shell's cards follow: inspecting brings the inspector's card forward with its overlay.
    if (parts_.inspector.isInspecting.get()) {
        panes().open(ToolPanel::inspector);
        panes().touch(PaneGroup::debug);
    }
}

void DevicesShellTools::reloadInspector() {
    parts_.inspector.reload();
}

bool DevicesShellTools::isStudioRecording() const {
    return StudioModel::shared().recorder().isRecording.get();
}

void DevicesShellTools::toggleStudioRecording() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(parts_.studio);
    if (studio.recorder().isRecording.get()) {
        studio.stopRecording();
    } else {
        studio.startRecording();
    }
}

bool DevicesShellTools::fleetCanManage(const shell::DeviceTarget& target) const {
    return FleetTool::canManage(target);
}

void DevicesShellTools::bootOrShutDown(const shell::DeviceTarget& target) {
    if (target.availability.isReady()) {
        parts_.fleet.shutDown(target);
    } else {
        parts_.fleet.boot(target);
    }
}

void DevicesShellTools::confirmErase(const std::string& id) {
    parts_.fleet.confirmingErase.set(id);
}

std::optional<std::string> DevicesShellTools::fleetActivity(const std::string& id) const {
    return parts_.fleet.activity(id);
}

void DevicesShellTools::showNewDeviceForm() {
    parts_.fleet.showsCreate.set(true);
}

} // namespace obrisk
