#pragma once

// The shell's view of the device inventory and the person's choice among it: the rows (all, the
// offered ones, in switch order), the selection, the live devices and the hidden ones. The device
// list, the Go menu and the welcome window read it.
//
//   for (const shell::DeviceTarget& row : inventory.workspaceTargets()) { ... }
//   inventory.select(*inventory.target("sim:1"));
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class ShellInventory : public ShellArea {
public:
    virtual std::vector<shell::DeviceTarget> targets() const = 0;
    // The rows offered in the device list and the Go menu.
    virtual std::vector<shell::DeviceTarget> workspaceTargets() const = 0;
    // The offered rows by kind, in kind order, without empty kinds.
    virtual std::vector<shell::DeviceTarget> switchOrder() const = 0;
    virtual std::optional<std::string> selectedID() const = 0;
    virtual void setSelectedID(std::optional<std::string> id) = 0;
    virtual void select(const shell::DeviceTarget& target) = 0;
    virtual std::string deviceName(const std::string& id) const = 0;
    virtual std::set<std::string> liveIDs() const = 0;
    virtual bool hasHiddenDevices() const = 0;
    virtual void showHiddenDevices() = 0;

    // The first target whose id is the selected id.
    std::optional<shell::DeviceTarget> selectedTarget() const;
    std::optional<shell::DeviceTarget> target(const std::string& id) const;
};

} // namespace obrisk
