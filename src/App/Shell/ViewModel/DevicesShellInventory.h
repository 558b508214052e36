/*
 * Declares the inventory area as a view over the model that stores no device data, only references
 * to the model's parts and to the shared observer list.
 */
#pragma once

// The shell's inventory over the app model's inventory, selection and sessions.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellInventory.h"

namespace obrisk {

struct ShellParts;
class ShellChanges;

class DevicesShellInventory final : public ShellInventory {
public:
    // Both arguments are kept by reference and must outlive this object.
    DevicesShellInventory(const ShellParts& parts, ShellChanges& changes)
        : parts_(parts), changes_(changes) { }

    Subscription observe(std::function<void()> changed) override;
    std::vector<shell::DeviceTarget> targets() const override;
    std::vector<shell::DeviceTarget> workspaceTargets() const override;
    std::vector<shell::DeviceTarget> switchOrder() const override;
    std::optional<std::string> selectedID() const override;
    void setSelectedID(std::optional<std::string> id) override;
    void select(const shell::DeviceTarget& target) override;
    std::string deviceName(const std::string& id) const override;
    std::set<std::string> liveIDs() const override;
    bool hasHiddenDevices() const override;
    void showHiddenDevices() override;

private:
    const ShellParts& parts_;
    // Shared with the other areas, so a change told here reaches their observers too, not just
    // this area's.
    ShellChanges& changes_;
};

} // namespace obrisk
