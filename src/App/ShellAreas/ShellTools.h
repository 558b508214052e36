#pragma once

// The shell's view of developer mode and the tools beside the stage: the pane store, pointer
// inspection, Studio's clip recording and the fleet's commands on simulators and emulators.
//
//   if (tools.developerMode()) tools.toggleInspect();
//
// Light header.

#include "App/Panes/PaneStore.h"
#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <optional>
#include <string>

namespace obrisk {

class ShellTools : public ShellArea {
public:
    virtual PaneStore& panes() = 0;
    virtual void setDeveloperMode(bool on) = 0;
    virtual bool isInspecting() const = 0;
    virtual void toggleInspect() = 0;
    virtual void reloadInspector() = 0;
    virtual bool isStudioRecording() const = 0;
    virtual void toggleStudioRecording() = 0;
    virtual bool fleetCanManage(const shell::DeviceTarget& target) const = 0;
    virtual void bootOrShutDown(const shell::DeviceTarget& target) = 0;
    virtual void confirmErase(const std::string& id) = 0;
    virtual void showNewDeviceForm() = 0;
    // What a fleet operation is doing to the device ("booting", ...), while one runs.
    virtual std::optional<std::string> fleetActivity(const std::string&) const { return std::nullopt; }

    bool developerMode() { return panes().showsDeveloperTools.get(); }
};

} // namespace obrisk
