#include "App/Shell/ViewModel/DevicesShellTools.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellTasks.h"
#include "App/Studio/StudioModel.h"

#include <utility>

namespace obrisk {

DevicesShellTools::DevicesShellTools(DevicesModel& model, ShellChanges& changes, ShellTasks& tasks)
    : model_(model), changes_(changes), tasks_(tasks) {
    followModelPanes();
    watchStudio();
}

DevicesShellTools::~DevicesShellTools() {
    watches_.clear();
    StudioModel::shared().forgetDevices(&model_);
}

Subscription DevicesShellTools::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

PaneStore& DevicesShellTools::panes() {
    return PaneStore::of(model_.panes());
}

void DevicesShellTools::followModelPanes() {
    watches_.push_back(panes().showsDeveloperTools.observe([this](bool) { changes_.changed(); }));
    // A row's status line says what a fleet operation is doing to its device.
    watches_.push_back(model_.fleet().busy.observe(
        [this](const std::map<std::string, std::string>&) { changes_.changed(); }));
    // Until the device list shows the fleet's error line, a failed boot, shut-down or erase reaches the
    // person as the stage's notice.
    watches_.push_back(model_.fleet().error.observe([this](const std::optional<std::string>& text) {
        if (text) {
            model_.shown().setNotice(*text);
        }
    }));
}

void DevicesShellTools::watchStudio() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(&model_);
    auto tell = [this](const auto&) { changes_.changed(); };
    watches_.push_back(studio.recorder().isRecording.observe(tell));
    watches_.push_back(studio.isStopping.observe(tell));
    // Until the Studio panel shows its status line, its texts (a clip saved, a recording that
    // failed) reach the person as the stage's notice.
    watches_.push_back(studio.message.observe([this](const std::optional<std::string>& text) {
        if (text) {
            ShownDeviceModel* shown = &model_.shown();
            shown->setNotice(*text);
            tasks_.run("studio-notice",
                       [shown](std::stop_token stop) { return shown->clearNoticeSoon(stop); });
        }
    }));
}

void DevicesShellTools::setDeveloperMode(bool on) {
    model_.inventory().setDeveloperMode(on);
}

bool DevicesShellTools::isInspecting() const {
    return model_.inspector().isInspecting.get();
}

void DevicesShellTools::toggleInspect() {
    model_.commands().toggleInspect();
    // The shell's cards follow: inspecting brings the inspector's card forward with its overlay.
    if (model_.inspector().isInspecting.get()) {
        panes().open(ToolPanel::inspector);
        panes().touch(PaneGroup::debug);
    }
}

void DevicesShellTools::reloadInspector() {
    model_.inspector().reload();
}

bool DevicesShellTools::isStudioRecording() const {
    return StudioModel::shared().recorder().isRecording.get();
}

void DevicesShellTools::toggleStudioRecording() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(&model_);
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
        model_.fleet().shutDown(target);
    } else {
        model_.fleet().boot(target);
    }
}

void DevicesShellTools::confirmErase(const std::string& id) {
    model_.fleet().confirmingErase.set(id);
}

std::optional<std::string> DevicesShellTools::fleetActivity(const std::string& id) const {
    return model_.fleet().activity(id);
}

void DevicesShellTools::showNewDeviceForm() {
    model_.fleet().showsCreate.set(true);
}

} // namespace obrisk
