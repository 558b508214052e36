#pragma once

// The shell's tools over the app model: the shell's pane store, whose developer-mode switch and
// eligibility flags follow the model's (and the switch the model's), pointer inspection, Studio's
// clips (whose texts reach the person as the stage's notice) and the fleet's commands.
// Part of DevicesShellModel; main thread only.

#include "App/Shell/ViewModel/ShellTools.h"

#include <memory>
#include <vector>

namespace obrisk {

class DevicesModel;
class Settings;
class ShellChanges;
class ShellTasks;

class DevicesShellTools final : public ShellTools {
public:
    // `settings` keeps the panes' widths (none: not kept).
    DevicesShellTools(DevicesModel& model, ShellChanges& changes, ShellTasks& tasks, Settings* settings);
    ~DevicesShellTools() override;
    DevicesShellTools(const DevicesShellTools&) = delete;
    DevicesShellTools& operator=(const DevicesShellTools&) = delete;

    Subscription observe(std::function<void()> changed) override;
    shell::PaneStore& panes() override { return *panes_; }
    void setDeveloperMode(bool on) override;
    bool isInspecting() const override;
    void toggleInspect() override;
    void reloadInspector() override;
    bool isStudioRecording() const override;
    void toggleStudioRecording() override;
    bool fleetCanManage(const shell::DeviceTarget& target) const override;
    void bootOrShutDown(const shell::DeviceTarget& target) override;
    void confirmErase(const std::string& id) override;
    void showNewDeviceForm() override;

private:
    // Developer mode is one switch: the model's pane store and the shell's follow each other, and
    // the shell's eligibility flags mirror the model's.
    void followModelPanes();
    // Tells observers when a Studio clip starts or stops, and shows what Studio reports as the notice.
    void watchStudio();

    DevicesModel& model_;
    ShellChanges& changes_;
    ShellTasks& tasks_;
    std::unique_ptr<shell::PaneStore> panes_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
