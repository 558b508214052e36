#include "App/Shell/ViewModel/DevicesShellInventory.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Shell/ViewModel/ShellChanges.h"

namespace obrisk {

Subscription DevicesShellInventory::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

std::vector<shell::DeviceTarget> DevicesShellInventory::targets() const {
    return model_.inventory().targets.get();
}

std::vector<shell::DeviceTarget> DevicesShellInventory::workspaceTargets() const {
    return model_.inventory().workspaceTargets();
}

std::vector<shell::DeviceTarget> DevicesShellInventory::switchOrder() const {
    std::vector<shell::DeviceTarget> order;
    for (auto& [kind, rows] : model_.inventory().grouped()) {
        order.insert(order.end(), rows.begin(), rows.end());
    }
    return order;
}

std::optional<std::string> DevicesShellInventory::selectedID() const {
    return model_.shown().selectedID.get();
}

void DevicesShellInventory::setSelectedID(std::optional<std::string> id) {
    model_.shown().setSelectedID(std::move(id));
}

void DevicesShellInventory::select(const shell::DeviceTarget& target) {
    model_.selection().select(target);
}

std::string DevicesShellInventory::deviceName(const std::string& id) const {
    return model_.inventory().deviceName(id);
}

std::set<std::string> DevicesShellInventory::liveIDs() const {
    return model_.sessions().liveIDs.get();
}

bool DevicesShellInventory::hasHiddenDevices() const {
    return !model_.inventory().hiddenIDs().empty();
}

void DevicesShellInventory::showHiddenDevices() {
    model_.inventory().showHiddenDevices();
    changes_.changed();
}

} // namespace obrisk
