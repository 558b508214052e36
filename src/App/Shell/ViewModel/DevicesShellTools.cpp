#include "App/Shell/ViewModel/DevicesShellTools.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/PaneStore.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellTasks.h"
#include "App/Studio/StudioModel.h"

#include <utility>

namespace obrisk {

DevicesShellTools::DevicesShellTools(DevicesModel& model, ShellChanges& changes, ShellTasks& tasks,
                                     Settings* settings)
    : model_(model), changes_(changes), tasks_(tasks), panes_(std::make_unique<shell::PaneStore>(settings)) {
    panes_->showsDeveloperTools.set(model_.inventory().developerMode());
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

void DevicesShellTools::followModelPanes() {
    PaneStore& modelPanes = model_.panes();
    watches_.push_back(modelPanes.showsDeveloperTools.observe([this](bool on) {
        panes_->showsDeveloperTools.set(on);
        changes_.changed();
    }));
    watches_.push_back(panes_->showsDeveloperTools.observe([this](bool on) {
        if (model_.inventory().developerMode() != on) {
            model_.inventory().setDeveloperMode(on);
        }
    }));
    std::pair<Observable<bool>*, Observable<bool>*> mirrors[] = {
        {&modelPanes.hasLiveDevice, &panes_->hasLiveDevice},
        {&modelPanes.hasLiveVirtualDevice, &panes_->hasLiveVirtualDevice},
        {&modelPanes.hasTunableDevice, &panes_->hasTunableDevice},
        {&modelPanes.hasMobileWebPage, &panes_->hasMobileWebPage}};
    for (auto [flag, mirror] : mirrors) {
        mirror->set(flag->get());
        watches_.push_back(flag->observe([target = mirror](bool on) { target->set(on); }));
    }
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
        panes_->open(shell::ToolPanel::inspector);
        panes_->touch(shell::PaneGroup::debug);
    }
}

void DevicesShellTools::reloadInspector() {
    model_.inspector().reload(model_);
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

bool DevicesShellTools::fleetCanManage(const shell::DeviceTarget&) const {
    // Booting, shutting down and erasing from the stage wait for the fleet tool's operations.
    return false;
}

void DevicesShellTools::bootOrShutDown(const shell::DeviceTarget&) { }

void DevicesShellTools::confirmErase(const std::string& id) {
    model_.fleet().confirmingErase.set(id);
}

void DevicesShellTools::showNewDeviceForm() {
    model_.fleet().showsCreate.set(true);
}

} // namespace obrisk
