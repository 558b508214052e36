#pragma once

// The shell's tools over the app model: the model's one pane store, pointer inspection, Studio's
// clips (whose texts reach the person as the stage's notice) and the fleet's commands.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellTools.h"

#include <memory>
#include <vector>

namespace obrisk {

struct ShellParts;
class ShellChanges;
class ShellTasks;

class DevicesShellTools final : public ShellTools {
public:
    DevicesShellTools(const ShellParts& parts, ShellChanges& changes, ShellTasks& tasks);
    ~DevicesShellTools() override;
    DevicesShellTools(const DevicesShellTools&) = delete;
    DevicesShellTools& operator=(const DevicesShellTools&) = delete;

    Subscription observe(std::function<void()> changed) override;
    PaneStore& panes() override;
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
    std::optional<std::string> fleetActivity(const std::string& id) const override;

private:
    // Tells the shell's observers when developer mode flips, whoever flips it.
    void followModelPanes();
    // Tells observers when a Studio clip starts or stops, and shows what Studio reports as the notice.
    void watchStudio();

    const ShellParts& parts_;
    ShellChanges& changes_;
    ShellTasks& tasks_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
