/*
 * Answers the shell's questions about devices from three parts of the app model: the inventory for
 * the lists and names, the shown device for the selected id, and the sessions for the live ids.
 * Each call reads the model afresh, so observers are expected to ask again when told of a change.
 */
#include "App/Shell/ViewModel/DevicesShellInventory.h"

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"

namespace obrisk {

Subscription DevicesShellInventory::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

std::vector<shell::DeviceTarget> DevicesShellInventory::targets() const {
    return parts_.inventory.targets.get();
}

std::vector<shell::DeviceTarget> DevicesShellInventory::workspaceTargets() const {
    return parts_.inventory.workspaceTargets();
}

std::vector<shell::DeviceTarget> DevicesShellInventory::switchOrder() const {
    std::vector<shell::DeviceTarget> order;
    // Flattens the groups in the order the inventory gives them: groups of two and three rows
    // yield five targets, the first two from the first group.
    for (auto& [kind, rows] : parts_.inventory.grouped()) {
        order.insert(order.end(), rows.begin(), rows.end());
    }
    return order;
}

std::optional<std::string> DevicesShellInventory::selectedID() const {
    return parts_.shown.selectedID.get();
}

void DevicesShellInventory::setSelectedID(std::optional<std::string> id) {
    parts_.shown.setSelectedID(std::move(id));
}

void DevicesShellInventory::select(const shell::DeviceTarget& target) {
    parts_.selection.select(target);
}

std::string DevicesShellInventory::deviceName(const std::string& id) const {
    return parts_.inventory.deviceName(id);
}

std::set<std::string> DevicesShellInventory::liveIDs() const {
    return parts_.sessions.liveIDs.get();
}

bool DevicesShellInventory::hasHiddenDevices() const {
    return !parts_.inventory.hiddenIDs().empty();
}

void DevicesShellInventory::showHiddenDevices() {
    parts_.inventory.showHiddenDevices();
    // DevicesShellModel::watchModel subscribes to no hidden-id field, so observers are told here,
    // after the model has changed, and read the new state.
    changes_.changed();
}

} // namespace obrisk
